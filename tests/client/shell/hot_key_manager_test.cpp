/*
 * Checks that HotKeyManager keeps the registered hot keys in step with the list in the state and
 * that a key press reaches the matching action. A test puts bindings into the state, calls
 * start(), waits for the fake registrar to settle and then reads its call log and registered keys.
 * A changed list replaces the whole registration, unregisterAll first and new identifiers after
 * it, and replacements run one at a time. Presses are sent by identifier, so tests look the
 * current one up with idOf.
 */
#include "shell/hot_key_manager.h"

#include "common/clock.h"
#include "common/random.h"
#include "common/utils.h"
#include "shell_fixture.h"
#include "platform/fake/fake_hot_key_registrar.h"
#include "support/harness.h"

namespace {

// The codes are 64-bit in a binding but 32-bit in the registrar, hence the casts further down.
constexpr qint64 KEY_A = 0x00070004;
constexpr qint64 KEY_B = 0x00070005;
constexpr qint64 KEY_C = 0x00070006;

HotKeyAction binding(HotAction action, std::optional<qint64> key, OrderedSet<KeyboardModifier> modifiers) {
    HotKeyAction out;
    out.action = action;
    out.key = key;
    out.modifiers = std::move(modifiers);
    return out;
}

// The manager is built by start() and not with the fixture, so a test can fill the state or hold
// the registrar before the first registration. It is the last member and so is destroyed first,
// while the registrar and utils it was given still exist.
struct HotKeyTest : ShellFixture {
    SystemRandom random;
    Utils utils{clock, random};
    FakeHotKeyRegistrar registrar;
    std::unique_ptr<HotKeyManager> manager;

    void start() { manager = std::make_unique<HotKeyManager>(registrar, state, actions, utils); }
    // Sorted, so that comparisons don't depend on the order of registration.
    QList<std::uint32_t> keys() const {
        QList<std::uint32_t> out;
        for (const auto& key : registrar.registered) {
            out << key.physicalKey;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Gives an empty string for a key that isn't registered. An inequality check would pass on
    // that, so tests wait for the expected number of registrations first.
    QString idOf(std::uint32_t key) const {
        for (const auto& hotKey : registrar.registered) {
            if (hotKey.physicalKey == key) {
                return hotKey.identifier;
            }
        }
        return {};
    }
};

TEST_F(HotKeyTest, RegistersOnlyBindingsWithAKeyAndModifiers) {
    // Only the first binding is complete: the second lacks modifiers and the third a key. That
    // leaves two calls, unregisterAll and one register, whose log text shows the key in hex
    // without leading zeros.
    state.setHotKeys({binding(HotAction::start, KEY_A, {KeyboardModifier::control, KeyboardModifier::alt}),
                      binding(HotAction::view, KEY_B, {}), binding(HotAction::mode, std::nullopt, {KeyboardModifier::shift})});
    start();

    ASSERT_TRUE(waitUntil([&] { return registrar.calls.size() == 2; }));
    EXPECT_EQ(registrar.calls, (QStringList{QStringLiteral("unregisterAll"), QStringLiteral("register 70004")}));
    const HotKey& hotKey = registrar.registered.first();
    EXPECT_EQ(hotKey.modifiers, (std::vector{KeyboardModifier::control, KeyboardModifier::alt}));
    // The shape of a version 4 UUID in text: 36 characters, with the version digit at index 14,
    // after groups of 8 and 4 and their two hyphens.
    EXPECT_EQ(hotKey.identifier.size(), 36);
    EXPECT_EQ(hotKey.identifier[14], QLatin1Char('4'));
}

TEST_F(HotKeyTest, AnEmptyListRegistersNothing) {
    start();
    // Starting makes one registrar call even when there is nothing to register.
    ASSERT_TRUE(waitUntil([&] { return registrar.calls.size() == 1; }));
    EXPECT_TRUE(registrar.registered.isEmpty());
}

TEST_F(HotKeyTest, EditingOneBindingReRegistersAllWithNewIdentifiers) {
    auto list = std::vector{binding(HotAction::start, KEY_A, {KeyboardModifier::control}),
                            binding(HotAction::tun, KEY_B, {KeyboardModifier::alt})};
    state.setHotKeys(list);
    start();
    ASSERT_TRUE(waitUntil([&] { return registrar.registered.size() == 2; }));
    const QString oldA = idOf(KEY_A);
    const QString oldB = idOf(KEY_B);

    // Only the second binding changes, yet both identifiers must differ afterwards, because the
    // whole list is registered anew.
    list[1].modifiers = {KeyboardModifier::alt, KeyboardModifier::shift};
    state.setHotKeys(list);

    // Both conditions are needed: two registrations already exist from the first round, and the
    // second unregisterAll may be logged before its registrations are done.
    ASSERT_TRUE(waitUntil([&] { return registrar.calls.count(QStringLiteral("unregisterAll")) == 2 && registrar.registered.size() == 2; }));
    EXPECT_NE(idOf(KEY_A), oldA);
    EXPECT_NE(idOf(KEY_B), oldB);

    // The same list again changes nothing.
    state.setHotKeys(list);
    // Gives a wrongly queued replacement the chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(registrar.calls.count(QStringLiteral("unregisterAll")), 2);
}

TEST_F(HotKeyTest, KeyDownRunsTheActionKeyUpNothing) {
    state.setHotKeys({binding(HotAction::start, KEY_A, {KeyboardModifier::control}),
                      binding(HotAction::view, KEY_B, {KeyboardModifier::control}),
                      binding(HotAction::mode, KEY_C, {KeyboardModifier::control}),
                      binding(HotAction::proxy, 0x00070007, {KeyboardModifier::meta}),
                      binding(HotAction::tun, 0x00070008, {KeyboardModifier::fn})});
    start();
    ASSERT_TRUE(waitUntil([&] { return registrar.registered.size() == 5; }));

    // Releases and an unknown identifier come first, while the action log is still empty, so one
    // check covers them both.
    for (const auto key : {KEY_A, KEY_B, KEY_C, qint64{0x00070007}, qint64{0x00070008}}) {
        registrar.release(idOf(static_cast<std::uint32_t>(key)));
    }
    registrar.press(QStringLiteral("not-registered"));
    EXPECT_TRUE(actions.calls.isEmpty());

    for (const auto key : {KEY_A, KEY_B, KEY_C, qint64{0x00070007}, qint64{0x00070008}}) {
        registrar.press(idOf(static_cast<std::uint32_t>(key)));
    }
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("updateStart"), QStringLiteral("updateVisible"),
                                          QStringLiteral("updateMode"), QStringLiteral("updateSystemProxy"),
                                          QStringLiteral("updateTun")}));
}

TEST_F(HotKeyTest, TwoQuickChangesLeaveExactlyTheLaterList) {
    // Must be set before start(), so that the first replacement is already stuck when the next two
    // lists arrive.
    registrar.holdUnregister = true;
    state.setHotKeys({binding(HotAction::start, KEY_A, {KeyboardModifier::control})});
    start();
    ASSERT_TRUE(waitUntil([&] { return registrar.pendingUnregisters() == 1; }));

    state.setHotKeys({binding(HotAction::view, KEY_B, {KeyboardModifier::control})});
    state.setHotKeys({binding(HotAction::mode, KEY_C, {KeyboardModifier::control})});
    // One at a time: the later changes wait for the first replacement.
    QCoreApplication::processEvents();
    EXPECT_EQ(registrar.pendingUnregisters(), 1);

    // Three lists mean three replacements. Each release lets one finish, and the next then shows
    // up as the single pending unregister.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitUntil([&] { return registrar.pendingUnregisters() == 1; }));
        registrar.releaseUnregister();
    }
    ASSERT_TRUE(waitUntil([&] { return registrar.calls.count(QStringLiteral("unregisterAll")) == 3 && registrar.pendingUnregisters() == 0; }));
    // The middle list's KEY_B must be gone again, cleared by the third replacement.
    EXPECT_EQ(keys(), QList<std::uint32_t>{static_cast<std::uint32_t>(KEY_C)});

    registrar.press(idOf(static_cast<std::uint32_t>(KEY_C)));
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("updateMode")});
}

TEST(HotKeyRules, ModeHotKeyGoesRuleGlobalRule) {
    EXPECT_EQ(HotKeyRules::nextMode(Mode::rule), Mode::global);
    EXPECT_EQ(HotKeyRules::nextMode(Mode::global), Mode::rule);
    // Direct isn't part of the cycle: the key leads out of it to rule, and neither other mode
    // leads into it.
    EXPECT_EQ(HotKeyRules::nextMode(Mode::direct), Mode::rule);
}

}  // namespace
