// The repair dialogs as the host draws them: the progress dialog that only its handle closes,
// the result toast and the connection-trouble dialog's content, on the xcb platform.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "l10n/app_localizations.h"
#include "pages/repair/connection_trouble.h"
#include "support/dialog_host_window.h"
#include "support/harness.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace repair_dialogs_test {

// `done` is needed besides `out` because none is itself a possible answer, so an empty `out`
// cannot tell a dismissed dialog from one still open. Both pointers must stay valid until the
// coroutine ends.
QCoro::Task<void> answerInto(QmlDialogService* service, CommonDialogRequest request, std::optional<QVariant>* out,
                             bool* done) {
    *out = co_await service->showCommonDialog(std::move(request));
    *done = true;
}

// Which of the test's clicks and keys the window has taken in.
class InputSeen : public QObject {
public:
    // The filter sits on the window, so the window must outlive this object. A local in a test
    // body satisfies that, since the fixture drops the window later, in TearDown.
    explicit InputSeen(QObject* window) : _window(window) { window->installEventFilter(this); }
    ~InputSeen() override { _window->removeEventFilter(this); }
    InputSeen(const InputSeen&) = delete;
    InputSeen& operator=(const InputSeen&) = delete;

    bool release = false;
    bool escape = false;
    bool back = false;

protected:
    // Watches releases rather than presses: each release comes after its press, so seeing one
    // means the window has already received the whole click or key stroke. The event is passed on,
    // so watching does not change what the dialog gets.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            release = true;
        } else if (event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Or-ing with the old value latches the flag, so the Back key that follows does not
            // clear an Escape already seen.
            escape = escape || key == Qt::Key_Escape;
            back = back || key == Qt::Key_Back;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QObject* _window;
};

class RepairDialogsTest : public testing::Test, protected DialogHostWindow {
protected:
    void open() { DialogHostWindow::open(service, 520, 420); }
    // The window goes while the dialog service it shows is still there.
    void TearDown() override { window.reset(); }

    // Members are destroyed before base classes, and the window belongs to the DialogHostWindow
    // base. Without the reset in TearDown the window would therefore outlive this service.
    QmlDialogService service;
};

TEST_F(RepairDialogsTest, TheProgressDialogClosesOnlyThroughItsHandle) {
    VEMRA_RUN_ON_XCB();
    open();
    const std::shared_ptr<DialogHandle> handle = service.showProgress({QStringLiteral("Reconnecting…")});
    QObject* dialog = host()->property("progressDialog").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(part("progressText")->property("text").toString(), QStringLiteral("Reconnecting…"));
    EXPECT_EQ(part("progressIndicator")->width(), 22);
    shoot("repair-progress.png");

    // A dialog that goes starts its exit at once, as the event that closes it arrives: once the
    // window has taken all three, the dialog has not begun to close.
    InputSeen seen(quickWindow);
    // The dialog is known here only as a QObject, so the signal is named by string. A wrong name
    // would give a spy that never counts anything, and the later check for no signals would pass
    // for nothing; the validity check rules that out.
    QSignalSpy hiding(dialog, SIGNAL(aboutToHide()));
    ASSERT_TRUE(hiding.isValid());
    QTest::mouseClick(quickWindow, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(quickWindow, Qt::Key_Escape);
    QTest::keyClick(quickWindow, Qt::Key_Back);
    ASSERT_TRUE(waitUntil([&] { return seen.release && seen.escape && seen.back; }, std::chrono::seconds(30)));
    // `visible` can stay true while an exit transition runs, so it could not prove by itself that
    // the dialog ignored the input. No aboutToHide means closing never began.
    EXPECT_TRUE(hiding.isEmpty());
    EXPECT_TRUE(dialog->property("opened").toBool());
    EXPECT_TRUE(dialog->property("visible").toBool());

    handle->close();
    // Waits instead of checking at once, because closing may first play an exit transition.
    EXPECT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    handle->close();  // a second close does nothing
}

TEST_F(RepairDialogsTest, TheToastIsABarOfItsColourAndRadius) {
    VEMRA_RUN_ON_XCB();
    open();
    service.showToast({QStringLiteral("Reconnected, retrying…"), ConnectionTrouble::SUCCESS_COLOR,
                       ConnectionTrouble::TOAST_DURATION, ConnectionTrouble::TOAST_RADIUS});
    QQuickItem* bar = nullptr;
    // The bar is looked up afresh on each poll, since it may not exist yet, and the pointer is
    // tested before its visibility is read.
    ASSERT_TRUE(waitUntil([&] { return (bar = part("messageBar")) != nullptr && bar->isVisible(); }));
    EXPECT_EQ(bar->property("color").value<QColor>(), ConnectionTrouble::SUCCESS_COLOR);
    EXPECT_EQ(bar->property("radius").toDouble(), 10);
    EXPECT_EQ(part("messageBarText")->property("text").toString(), QStringLiteral("Reconnected, retrying…"));
    const QImage shot = shoot("repair-toast.png");
    // A point 6 units in from the left edge at half height, where the rounded corners do not cut
    // into the bar.
    const QPointF inside = bar->mapToScene(QPointF(6, bar->height() / 2));
    // The picture may have more pixels than the window has units, so the point is scaled by their
    // ratio. With a 1040 pixel wide picture of the 520 wide window, x = 16 would be read at pixel
    // 32.
    EXPECT_EQ(shot.pixelColor(int(inside.x() * shot.width() / quickWindow->width()),
                              int(inside.y() * shot.height() / quickWindow->height())),
              ConnectionTrouble::SUCCESS_COLOR);
}

TEST_F(RepairDialogsTest, TheTroubleDialogShowsItsActionsInOrderAndAnswersTheChosenOne) {
    VEMRA_RUN_ON_XCB();
    open();
    std::optional<QVariant> answer;
    bool done = false;
    const AppLocalizations catalogues;
    const RepairTexts texts = repairStr(catalogues.messages(), QStringLiteral("en"));
    answerInto(&service,
               CommonDialogRequest{.content = ConnectionTrouble::CONTENT,
                                   .properties = connectionTroubleProperties(texts, texts.serverUnreachableTitle,
                                                                             texts.serverUnreachableBody)},
               &answer, &done);
    QQuickItem* reconnect = nullptr;
    // The action button appears only once the dialog's content has been loaded, so finding it
    // doubles as the wait for that content.
    ASSERT_TRUE(waitUntil([&] { return (reconnect = part("troubleAction_reconnect")) != nullptr; }));
    QObject* dialog = host()->property("commonDialog").value<QObject*>();
    // Waits for the dialog to be fully open before positions are compared and clicked, as an enter
    // transition could still be moving the items.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Cannot reach server"));
    QQuickItem* cancel = part("troubleAction_cancel");
    QQuickItem* diagnostics = part("troubleAction_diagnostics");
    ASSERT_TRUE(cancel && diagnostics);
    // Compares centres in reading order: cancel, diagnostics, reconnect. Only the last is filled,
    // which marks it as the main action.
    EXPECT_LT(centre(cancel).x(), centre(diagnostics).x());
    EXPECT_LT(centre(diagnostics).x(), centre(reconnect).x());
    EXPECT_TRUE(reconnect->property("filled").toBool());
    EXPECT_FALSE(cancel->property("filled").toBool());
    EXPECT_FALSE(diagnostics->property("filled").toBool());
    EXPECT_EQ(part("troubleMessage")->property("text").toString(), texts.serverUnreachableBody);
    shoot("repair-trouble.png");

    // A real click at the button's centre, so this also shows that the button can be reached and
    // is not covered.
    QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre(reconnect).toPoint());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The answer is the action's own name, the part after "troubleAction_" in the button's object
    // name.
    EXPECT_EQ(answer, std::optional<QVariant>(QStringLiteral("reconnect")));
}

}  // namespace repair_dialogs_test
