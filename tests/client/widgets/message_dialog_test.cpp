/*
 * Runs the message dialog end to end: a question asked through the global state goes to the dialog
 * service, is drawn by a DialogHost in a real window, and comes back as an answer. The fixture
 * builds the window from inline QML and attaches the service to the state before a test asks
 * anything. Tests start the question as a coroutine, wait for the dialog to open, inspect its
 * items by object name, and then click to let the coroutine finish.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "providers/global_state.h"
#include "support/harness.h"
#include "support/widgets_qml_rig.h"
#include "widgets/qml_dialog_service.h"

namespace {

using Answer = std::optional<std::optional<bool>>;

constexpr auto MESSAGE_WINDOW = R"(
import QtQuick
import Vemra.Widgets
Window {
    id: root
    width: 640; height: 640; visible: true
    required property QtObject service
    property alias host: host
    DialogHost { id: host; service: root.service }
}
)";

QUrl messageWindowUrl() {
    return QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/TestWindow.qml"));
}

// A QCoro task starts running at once and carries on after its Task object is dropped, so callers
// may ignore the return value. The text and options are taken by value so the coroutine frame owns
// them across the suspension; `state` and `out` must outlive it. In Answer, an empty outer
// optional means still waiting, while an empty inner one means the dialog ended without a button.
QCoro::Task<void> askInto(GlobalState* state, QString text, MessageOptions options, Answer* out) {
    *out = co_await state->showMessage(std::move(text), std::move(options));
}

// Searches the visual item tree, popups' items included (they live under the window's overlay).
QObject* findNamed(QQuickItem* root, const char* name) {
    if (root->objectName() == QLatin1String(name)) {
        return root;
    }
    // The walk is depth first and the first match wins, so a name used twice yields the earlier
    // item in child order.
    for (QQuickItem* child : root->childItems()) {
        if (QObject* found = findNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

class MessageDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedWidgetsRig();
        engine.addImportPath(QStringLiteral("qrc:/"));
        // The URL gives the inline source a base location for error messages and relative lookups;
        // the text itself comes from MESSAGE_WINDOW, not from disk.
        component.setData(MESSAGE_WINDOW, messageWindowUrl());
        // `service` is a required property, so it has to be supplied at creation; setting it
        // afterwards would be too late and creation would fail.
        window.reset(component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        state.attachShell(&service, &texts);
        dialog = window->property("host").value<QObject*>()->property("messageDialog").value<QObject*>();
        ASSERT_NE(dialog, nullptr);
    }
    // The item of the dialog named `name`, found under the window's overlay.
    QObject* part(const char* name) { return findNamed(qobject_cast<QQuickWindow*>(window.get())->contentItem(), name); }

    // Declaration order matters because members are destroyed in reverse: the window goes first,
    // then the component and its engine, and only then the state, service and texts they were
    // connected to. The clock comes before the state that is built from it.
    ManualClock clock;
    AppLocalizations texts;
    QmlDialogService service;
    GlobalState state{clock, []() -> QCoro::Task<bool> { co_return true; }};
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> window;
    QObject* dialog = nullptr;
};

TEST_F(MessageDialogTest, DefaultsShowTipWithCancelThenConfirmOverABlackBarrier) {
    EXPECT_TRUE(service.hasNavigator());
    Answer answer;
    askInto(&state, QStringLiteral("Delete it?"), {}, &answer);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("tip"));
    QObject* cancel = part("cancelButton");
    QObject* confirm = part("confirmButton");
    ASSERT_TRUE(cancel != nullptr && confirm != nullptr);
    EXPECT_TRUE(cancel->property("visible").toBool());
    EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Cancel"));
    EXPECT_EQ(confirm->property("text").toString(), QStringLiteral("Confirm"));
    EXPECT_TRUE(confirm->property("flat").toBool());
    // `x` is measured from the parent item, so this reads as left to right for buttons sharing one
    // parent.
    EXPECT_LT(cancel->property("x").toDouble(), confirm->property("x").toDouble());
    QObject* box = part("messageBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("implicitWidth").toDouble(), 300.0);
    EXPECT_LE(box->property("implicitHeight").toDouble(), 200.0);
    QObject* barrier = part("barrier");
    ASSERT_NE(barrier, nullptr);
    const QColor color = barrier->property("color").value<QColor>();
    // QColor::rgb() fills its top byte with 0xFF whatever the opacity, so the mask leaves just
    // red, green and blue; the opacity is checked on its own below.
    EXPECT_EQ(color.rgb() & 0xFFFFFFu, 0u);
    EXPECT_NEAR(color.alphaF(), 0.38, 0.01);

    // Emits the button's signal directly, so the answer does not depend on where the button was
    // laid out.
    QMetaObject::invokeMethod(cancel, "clicked");
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<bool>(false));
}

// With cancelling off, the cancel button still exists but is invisible, so it is looked up first
// and then checked for visibility. A destructive confirm is highlighted instead of flat.
TEST_F(MessageDialogTest, WithoutCancelOnlyConfirmShowsAndABarrierTapAnswersNone) {
    Answer answer;
    MessageOptions options;
    options.cancelable = false;
    options.destructive = true;
    askInto(&state, QStringLiteral("Gone."), options, &answer);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    QObject* cancel = part("cancelButton");
    QObject* confirm = part("confirmButton");
    ASSERT_TRUE(cancel != nullptr && confirm != nullptr);
    EXPECT_FALSE(cancel->property("visible").toBool());
    EXPECT_TRUE(confirm->property("destructive").toBool());
    EXPECT_TRUE(confirm->property("highlighted").toBool());
    EXPECT_FALSE(confirm->property("flat").toBool());

    // This has to be a real mouse click, since the barrier reacts to where the press lands. The
    // point (4, 4) is in the window's corner, away from the message box.
    QTest::mouseClick(qobject_cast<QQuickWindow*>(window.get()), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // The outer optional is filled and the inner one is empty, which sets a dismissal apart from
    // the false that the cancel button gives.
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(MessageDialogTest, WithoutAHostDialogsFailToTheCallerAndNotifierDropsEmptyText) {
    // A second service that no DialogHost has attached to, so the calls below have nowhere to
    // draw. The fixture's own service does have a host and would not throw.
    QmlDialogService hostless;
    GlobalState alone{clock, []() -> QCoro::Task<bool> { co_return true; }};
    alone.attachShell(&hostless, &texts);
    EXPECT_THROW(runTask(alone.showCommonDialog(CommonDialogRequest{})), NoNavigatorError);
    EXPECT_THROW(runTask(alone.showMessage(QStringLiteral("x"))), NoNavigatorError);

    QStringList shown;
    // The sink records what gets through. Of the two calls below the empty text is dropped,
    // leaving one entry.
    state.setNotifierSink([&shown](QString text) { shown << text; });
    state.showNotifier(QString());
    state.showNotifier(QStringLiteral("Saved"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Saved")});
}


TEST_F(MessageDialogTest, RunsAreDrawnAsPlainTextWithTheirOwnStyle) {
    Answer answer;
    MessageOptions options;
    options.runs = {MessageRun{QStringLiteral("Do you want to pass")},
                    MessageRun{QStringLiteral(" <b>https://h/p</b> "), true, true},
                    MessageRun{QStringLiteral("CreateProfile")}};
    askInto(&state, QStringLiteral("joined"), options, &answer);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    auto* runs = qobject_cast<QQuickItem*>(part("messageRuns"));
    ASSERT_NE(runs, nullptr);
    EXPECT_TRUE(runs->isVisible());
    std::vector<QQuickItem*> texts;
    for (QQuickItem* child : runs->childItems()) {
        // Asking an object for a property it lacks gives an invalid QVariant, so this keeps the
        // text items and passes over other children.
        if (child->property("textFormat").isValid()) {
            texts.push_back(child);
        }
    }
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1]->property("text").toString(), QStringLiteral(" <b>https://h/p</b> "));
    EXPECT_EQ(texts[1]->property("textFormat").toInt(), 0);  // Text.PlainText: markup stays text
    EXPECT_TRUE(texts[1]->property("font").value<QFont>().underline());
    EXPECT_FALSE(texts[0]->property("font").value<QFont>().underline());
    EXPECT_NE(texts[1]->property("color").value<QColor>(), texts[0]->property("color").value<QColor>());

    QMetaObject::invokeMethod(part("confirmButton"), "clicked");
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::optional<bool>(true));
}

}  // namespace
