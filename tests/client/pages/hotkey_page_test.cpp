// The hot-key page's model and its recorder: the rows' subtitles, the recording rule over key
// events sent through the application (the fake reads a scan code as the HID usage), and what
// Confirm and Remove store.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>

#include "l10n/app_localizations.h"
#include "pages/hotkey/hotkey_recorder.h"
#include "pages/hotkey/hotkey_rules.h"
#include "pages/hotkey/hotkey_view_model.h"
#include "platform/fake/fake_physical_keys.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace hotkey_page_test {

// USB HID usages: the upper 16 bits are the keyboard page 0x07, the lower 16 the key. In decimal
// KEY_A is 458756, the number that appears in the stored JSON.
constexpr quint32 KEY_A = 0x00070004;
constexpr quint32 KEY_K = 0x0007000E;
constexpr quint32 KEY_ENTER = 0x00070028;
constexpr quint32 KEY_ESCAPE = 0x00070029;
constexpr quint32 KEY_CAPS = 0x00070039;
constexpr quint32 KEY_F5 = 0x0007003E;
constexpr quint32 KEY_F13 = 0x00070068;
// The left modifiers start at 0xE0 and each right one lies 4 above its left twin: shift is 0xE1
// and 0xE5. Both twins stand for the same KeyboardModifier.
constexpr quint32 LEFT_CTRL = 0x000700E0;
constexpr quint32 LEFT_SHIFT = 0x000700E1;
constexpr quint32 LEFT_ALT = 0x000700E2;
constexpr quint32 RIGHT_SHIFT = 0x000700E5;

using Mods = OrderedSet<KeyboardModifier>;

// An empty key means the action has no combination, whatever the modifiers say.
HotKeyAction binding(HotAction action, std::optional<qint64> key, Mods modifiers) { return {action, key, std::move(modifiers)}; }

TEST(HotKeyPageRules, SubtitlesNameModifiersByTheirFirstKey) {
    const QString none = QStringLiteral("No HotKey");
    EXPECT_EQ(HotKeyPageRules::subtitle(binding(HotAction::start, std::nullopt, {}), none), none);
    // Modifiers without a key are no combination, so the row shows the fallback text and not a
    // bare ALT.
    EXPECT_EQ(HotKeyPageRules::subtitle(binding(HotAction::start, std::nullopt, {KeyboardModifier::alt}), none), none);
    EXPECT_EQ(HotKeyPageRules::subtitle(binding(HotAction::start, KEY_K, {KeyboardModifier::control, KeyboardModifier::shift}), none),
              QStringLiteral("CTRL SHIFT+K"));
    EXPECT_EQ(HotKeyPageRules::subtitle(binding(HotAction::start, KEY_F5, {}), none), QStringLiteral("F5"));
    // A key without a label still gets a subtitle, with Unknown in its place, so the row does not
    // look unbound.
    EXPECT_EQ(HotKeyPageRules::subtitle(binding(HotAction::start, KEY_F13, {KeyboardModifier::meta}), none), QStringLiteral("WIN+Unknown"));
}

TEST(HotKeyPageRules, ConfirmRefusesIncompleteAndTakenCombinations) {
    // The modifiers are stored as shift, control so that the checks with control, shift below
    // prove that order is ignored.
    const std::vector<HotKeyAction> stored{binding(HotAction::view, KEY_A, {KeyboardModifier::shift, KeyboardModifier::control}),
                                           binding(HotAction::tun, std::nullopt, {})};
    using V = HotKeyPageRules::Verdict;
    // A combination needs both a key and at least one modifier: the first lacks both, F5 lacks the
    // modifier.
    EXPECT_EQ(HotKeyPageRules::verdict(binding(HotAction::start, std::nullopt, {}), stored), V::incomplete);
    EXPECT_EQ(HotKeyPageRules::verdict(binding(HotAction::start, KEY_F5, {}), stored), V::incomplete);
    // The same set in another order is the same combination, the action's own binding too.
    EXPECT_EQ(HotKeyPageRules::verdict(binding(HotAction::start, KEY_A, {KeyboardModifier::control, KeyboardModifier::shift}), stored),
              V::conflict);
    EXPECT_EQ(HotKeyPageRules::verdict(binding(HotAction::view, KEY_A, {KeyboardModifier::control, KeyboardModifier::shift}), stored),
              V::conflict);
    // The modifier sets must match in full: control+A is free although control+shift+A is taken.
    EXPECT_EQ(HotKeyPageRules::verdict(binding(HotAction::start, KEY_A, {KeyboardModifier::control}), stored), V::store);

    // Entries are matched by action. View exists, so its entry changes where it stands and the
    // size stays 2; mode has none and goes to the end, even with an empty key.
    const auto replaced = HotKeyPageRules::updateOrAdd(stored, binding(HotAction::view, KEY_K, {KeyboardModifier::alt}));
    EXPECT_EQ(replaced.front(), binding(HotAction::view, KEY_K, {KeyboardModifier::alt}));
    EXPECT_EQ(replaced.size(), 2U);
    const auto appended = HotKeyPageRules::updateOrAdd(stored, binding(HotAction::mode, std::nullopt, {}));
    EXPECT_EQ(appended.back(), binding(HotAction::mode, std::nullopt, {}));
}

// Key events sent to a window, as the platform delivers them.
class Keyboard {
public:
    explicit Keyboard(QWindow& window) : _window(window) {}
    void press(quint32 key, bool repeat = false) { send(QEvent::KeyPress, key, repeat); }
    void release(quint32 key) { send(QEvent::KeyRelease, key, false); }

private:
    void send(QEvent::Type type, quint32 key, bool repeat) {
        // Qt's key and modifiers are left blank on purpose: the recorder can work from the native
        // scan code alone and has to track the held modifiers itself.
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, key, 0, 0, QString(), repeat);
        // Delivery is synchronous, so the event can live on the stack and the recorder has handled
        // it when this returns.
        QCoreApplication::sendEvent(&_window, &event);
    }
    // Not owned; the window must outlive the keyboard.
    QWindow& _window;
};

// The last key-down wins: it becomes the key, and the modifiers held before it become the set. A
// modifier pressed last is thus the key and is missing from its own set, and a held ordinary key
// such as A adds nothing.
TEST(HotKeyRecorder, RecordsEachKeyDownWithTheModifiersHeld) {
    struct Step {
        bool down;
        quint32 key;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<qint64> key;
        Mods modifiers;
    };
    const Case cases[] = {
        {"control held, shift pressed", {{true, LEFT_CTRL}, {true, LEFT_SHIFT}}, LEFT_SHIFT, {KeyboardModifier::control}},
        {"A held, control pressed", {{true, KEY_A}, {true, LEFT_CTRL}}, LEFT_CTRL, {}},
        {"a modifier alone", {{true, LEFT_ALT}}, LEFT_ALT, {}},
        {"F5 alone", {{true, KEY_F5}}, KEY_F5, {}},
        {"shift then control with A, stored in the modifiers' order",
         {{true, RIGHT_SHIFT}, {true, LEFT_CTRL}, {true, KEY_A}},
         KEY_A,
         {KeyboardModifier::control, KeyboardModifier::shift}},
        {"released keys keep the combination", {{true, LEFT_CTRL}, {true, KEY_K}, {false, KEY_K}, {false, LEFT_CTRL}}, KEY_K,
         {KeyboardModifier::control}},
        {"a released modifier no longer counts", {{true, LEFT_CTRL}, {false, LEFT_CTRL}, {true, KEY_K}}, KEY_K, {}},
        {"caps lock counts while held", {{true, KEY_CAPS}, {true, KEY_K}}, KEY_K, {KeyboardModifier::capsLock}},
        {"caps lock released", {{true, KEY_CAPS}, {false, KEY_CAPS}, {true, KEY_K}}, KEY_K, {}},
        {"escape and enter are keys like any other", {{true, LEFT_CTRL}, {true, KEY_ESCAPE}, {true, KEY_ENTER}}, KEY_ENTER,
         {KeyboardModifier::control}},
        {"a key without a scan code is passed over", {{true, LEFT_CTRL}, {true, KEY_K}, {true, 0}}, KEY_K, {KeyboardModifier::control}},
    };
    FakePhysicalKeys keys;
    QWindow window;
    Keyboard keyboard(window);
    for (const Case& c : cases) {
        // A new recorder for each case, because some cases end with keys still down and those must
        // not count as held in the next.
        HotKeyRecorder recorder(keys, binding(HotAction::start, std::nullopt, {}));
        recorder.start();
        for (const Step& step : c.steps) {
            step.down ? keyboard.press(step.key) : keyboard.release(step.key);
        }
        // The name identifies the failing row, since the loop reports the same source line for
        // each case.
        EXPECT_EQ(recorder.binding(), binding(HotAction::start, c.key, c.modifiers)) << c.name;
    }

    // A stopped recorder hears nothing.
    HotKeyRecorder recorder(keys, binding(HotAction::view, KEY_K, {KeyboardModifier::alt}));
    recorder.start();
    recorder.stop();
    keyboard.press(KEY_A);
    EXPECT_EQ(recorder.binding(), binding(HotAction::view, KEY_K, {KeyboardModifier::alt}));
    // A stored modifier names no physical side, so it is shown by its first key, here the left
    // Alt.
    EXPECT_EQ(recorder.modifierKeys(), (QVariantList{LEFT_ALT}));
}

TEST(HotKeyRecorder, AKeyDeliveredOnToItemsIsSeenOnce) {
    FakePhysicalKeys keys;
    QWindow window;
    QObject item;
    HotKeyRecorder recorder(keys, binding(HotAction::start, std::nullopt, {}));
    recorder.start();
    int changes = 0;
    QObject::connect(&recorder, &HotKeyRecorder::bindingChanged, [&] { ++changes; });
    // Sent twice below as the same object, first to the window and then to an item, the way Qt
    // passes a key on to the focused item.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, LEFT_CTRL, 0, 0);
    QCoreApplication::sendEvent(&window, &down);
    // The window's items get the same event: no second key-down.
    QCoreApplication::sendEvent(&item, &down);
    // K goes to the item alone and never to the window. If events to items counted, there would be
    // 2 changes and the binding would be K with control.
    QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, KEY_K, 0, 0);
    QCoreApplication::sendEvent(&item, &k);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recorder.binding(), binding(HotAction::start, LEFT_CTRL, {}));
}

// Runs the page's model against fake services. record() queues the dialog's answer and the keys;
// the model then opens its dialog through the callback below, which plays the keys into the
// listening recorder before the answer is returned. What was stored is read back from the cells,
// and refusals from the fake's messages.
class HotKeyPage : public ::testing::Test {
protected:
    // The members, the model included, are built before this body runs, so the model must look its
    // texts up when asked and not in its constructor.
    HotKeyPage() {
        texts.load(QStringLiteral("en"));
        dialogs.navigator = true;
    }
    std::vector<HotKeyAction> stored() { return cells.read(hotKeyActionsProvider); }
    QStringList subtitles() {
        QStringList out;
        for (const QVariant& row : model.rows()) {
            out << row.toMap().value(QStringLiteral("subtitle")).toString();
        }
        return out;
    }
    // The recorder of `action` opened; `keys` pressed in turn and held; closed with `answer`.
    void record(HotAction action, std::vector<quint32> keysDown, std::optional<QVariant> answer) {
        // The dialog is answered once the keys went in, as the user would close it.
        dialogs.commonAnswers = {answer};
        // Must be set before the model's record() runs, since the dialog callback reads it during
        // that call.
        pressed = std::move(keysDown);
        // Drives the task to its end, so that storing or refusing is finished when the helper
        // returns.
        ASSERT_TRUE(runTask(model.record(action)));
    }

    ProviderContainer cells;
    AppLocalizations texts;
    FakeDialogService dialogs;
    FakePhysicalKeys keys;
    QWindow window;
    // Declared after the window it refers to.
    Keyboard keyboard{window};
    std::vector<quint32> pressed;
    // Declared last, so built after and destroyed before the members its services and callbacks
    // use.
    HotKeyViewModel model{HotKeyViewModel::Services{
        .cells = cells,
        .texts = texts,
        .keys = keys,
        .showMessage = [this](QString message) { return dialogs.showMessage(MessageDialogRequest{.message = message}); },
        .showCommonDialog =
            [this](CommonDialogRequest request) {
                // The keys reach the application while the dialog is open.
                for (const quint32 key : pressed) {
                    // All keys go down before the first goes up, so the earlier ones are held when
                    // the later ones arrive: right shift, left control, A records A with both
                    // modifiers.
                    keyboard.press(key);
                }
                for (const quint32 key : pressed) {
                    // Releases leave the recorded combination as it is, so the answer below still
                    // finds it.
                    keyboard.release(key);
                }
                return dialogs.showCommonDialog(std::move(request));
            },
    }};
};

TEST_F(HotKeyPage, RowsFollowTheStoredBindings) {
    QStringList titles;
    for (const QVariant& row : model.rows()) {
        titles << row.toMap().value(QStringLiteral("title")).toString();
    }
    EXPECT_EQ(titles, (QStringList{"Start/Stop", "Show/Hide", "Switch mode", "System proxy", "TUN"}));
    EXPECT_EQ(subtitles(), QStringList(5, QStringLiteral("No HotKey")));
    // Two entries for five rows: they are placed by action and not by position, so mode fills the
    // third row and TUN the fifth.
    cells.notifier(hotKeyActionsProvider)
        .setValue({binding(HotAction::mode, KEY_K, {KeyboardModifier::control, KeyboardModifier::shift}),
                   binding(HotAction::tun, KEY_F13, {KeyboardModifier::alt})});
    EXPECT_EQ(subtitles(), (QStringList{"No HotKey", "No HotKey", "CTRL SHIFT+K", "No HotKey", "ALT+Unknown"}));
}

TEST_F(HotKeyPage, TheRecorderStartsFromTheRowsBinding) {
    cells.notifier(hotKeyActionsProvider).setValue({binding(HotAction::view, KEY_K, {KeyboardModifier::control})});
    // No keys and a dismissal: what the recorder holds afterwards can only come from the stored
    // binding.
    record(HotAction::view, {}, std::nullopt);
    ASSERT_NE(model.recorder(), nullptr);
    EXPECT_EQ(model.recorder()->binding(), binding(HotAction::view, KEY_K, {KeyboardModifier::control}));
    EXPECT_TRUE(model.recorder()->hasKey());
    const CommonDialogRequest& request = dialogs.commonDialogs.back();
    EXPECT_EQ(request.properties.value(QStringLiteral("title")).toString(), QStringLiteral("Show/Hide"));

    record(HotAction::start, {}, std::nullopt);
    // Start has no stored entry, so its recorder begins empty and shows nothing left over from
    // view.
    EXPECT_FALSE(model.recorder()->hasKey());
    // A dismissal stores nothing, and the recorder stops listening.
    EXPECT_EQ(stored().size(), 1U);
    // Pressed after the dialog has closed; a recorder still listening would now have a key.
    keyboard.press(KEY_A);
    EXPECT_FALSE(model.recorder()->hasKey());
}

TEST_F(HotKeyPage, ConfirmStoresOrRefusesAndRemoveClears) {
    const QVariant confirm(QStringLiteral("confirm"));
    record(HotAction::start, {RIGHT_SHIFT, LEFT_CTRL, KEY_A}, confirm);
    // Pressed as shift, control, A but stored as control, shift, and the right shift is saved as
    // plain shift with no side.
    EXPECT_EQ(record::toJson(stored().front()).dump(), R"({"action":"start","key":458756,"modifiers":["control","shift"]})");
    EXPECT_TRUE(dialogs.messages.empty());

    // Another action's combination, and the action's own on a Confirm without recording.
    record(HotAction::view, {LEFT_CTRL, LEFT_SHIFT, KEY_A}, confirm);
    record(HotAction::start, {}, confirm);
    // The first conflict was pressed with the left shift while the stored one came from the right:
    // modifiers are compared, not physical keys. The second shows that confirming an unchanged
    // binding is refused as well.
    ASSERT_EQ(dialogs.messages.size(), 2U);
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("Hotkey conflict"));
    EXPECT_EQ(dialogs.messages[1].message, QStringLiteral("Hotkey conflict"));
    EXPECT_EQ(stored().size(), 1U);

    record(HotAction::view, {KEY_F5}, confirm);
    // Control alone is recorded as the key with an empty modifier set, so it is as incomplete as
    // F5.
    record(HotAction::view, {LEFT_CTRL}, confirm);
    EXPECT_EQ(dialogs.messages.back().message, QStringLiteral("Please enter the correct hotkey"));
    // Two conflicts and two incomplete attempts; each refusal shows one message and stores
    // nothing.
    EXPECT_EQ(dialogs.messages.size(), 4U);
    EXPECT_EQ(stored().size(), 1U);

    // Remove stores the action without a combination, whatever was recorded.
    record(HotAction::mode, {LEFT_CTRL, KEY_K}, QVariant(QStringLiteral("remove")));
    // The entry is kept with a null key and not erased. Mode had no entry before, so it is added
    // behind start.
    EXPECT_EQ(record::toJson(stored().back()).dump(), R"({"action":"mode","key":null,"modifiers":[]})");
    EXPECT_EQ(subtitles().at(2), QStringLiteral("No HotKey"));

    // A new combination replaces the action's entry in place.
    record(HotAction::start, {LEFT_ALT, KEY_K}, confirm);
    // Still start and mode: the new combination took over start's entry, which keeps its place at
    // the front.
    EXPECT_EQ(stored().size(), 2U);
    EXPECT_EQ(stored().front(), binding(HotAction::start, KEY_K, {KeyboardModifier::alt}));
    EXPECT_EQ(subtitles().front(), QStringLiteral("ALT+K"));
}

}  // namespace hotkey_page_test
