// The self-update's dialogs as the main window's host draws them, on the xcb platform: the
// update dialog of a check, and the progress dialog over its view model.

#include <gtest/gtest.h>

#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "account/update_checker.h"
#include "app/app_context.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"
#include "providers/global_state.h"
#include "storage/preferences.h"
#include "support/dialog_host_window.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace update_dialogs_test {

// The request moves into the coroutine, but the service and the flag are held as raw pointers, so
// both must live until the dialog's wait ends. The flag is set after the co_await, so it tells
// that the caller of showCommonDialog was resumed, not merely that the dialog faded.
QCoro::Task<void> closeInto(QmlDialogService* service, CommonDialogRequest request, bool* closed) {
    co_await service->showCommonDialog(std::move(request));
    *closed = true;
}

// Puts a dialog service into a real window, so that the tests can find the drawn items by name and
// send them mouse and key events.
class UpdateDialogsTest : public testing::Test, protected DialogHostWindow {
protected:
    void open(QmlDialogService& service) { DialogHostWindow::open(service, 520, 460); }
    // Taps outside, presses Escape and Back: the dialog must stay.
    bool staysOpenAgainstDismissal(QObject* dialog) {
        QTest::mouseClick(quickWindow, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(quickWindow, Qt::Key_Escape);
        QTest::keyClick(quickWindow, Qt::Key_Back);
        // A popup that closes drops "opened" at once, before its exit transition.
        QCoreApplication::processEvents();
        return dialog->property("opened").toBool();
    }

    // The window goes while the dialog service it shows is still there.
    void TearDown() override { window.reset(); }

    // Serves the tests that open a dialog directly. The offer tests open the window on the app
    // context's own service instead, because the update checker shows its dialogs there.
    QmlDialogService service;
};

// Follows one dialog from an unknown size through a reading and a cancel request to the end, with
// the test playing the part of the download.
TEST_F(UpdateDialogsTest, TheProgressDialogDrawsItsModelIgnoresDismissalAndClosesOnTheOutcome) {
    VEMRA_RUN_ON_XCB();
    open(service);
    UpdateProgress progress(QStringLiteral("en"));
    QSignalSpy cancels(&progress, &UpdateProgress::cancelRequested);
    bool closed = false;
    // The returned task is not awaited: the coroutine runs up to its wait and hands control back,
    // so the test can go on driving the event loop while the dialog is open.
    closeInto(&service, updateProgressDialogRequest(&progress), &closed);
    QObject* dialog = hostDialog("commonDialog");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Downloading update\u2026"));
    QQuickItem* bar = part("updateProgressBar");
    QQuickItem* text = part("updateProgressText");
    QQuickItem* cancel = part("updateCancelButton");
    ASSERT_TRUE(bar && text && cancel);
    // No reading has been given yet, so the total is unknown: the bar has no value to show and the
    // text is a bare ellipsis.
    EXPECT_TRUE(bar->property("indeterminate").toBool());
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("\u2026"));
    EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Cancel"));

    progress.setProgress(1, 3);
    EXPECT_FALSE(bar->property("indeterminate").toBool());
    EXPECT_NEAR(bar->property("value").toDouble(), 1.0 / 3, 1e-9);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("33%"));
    shoot("update-progress.png");

    EXPECT_TRUE(staysOpenAgainstDismissal(dialog));
    QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre(cancel).toPoint());
    EXPECT_EQ(cancels.count(), 1);
    // Cancel only emits cancelRequested. The dialog stays until the model is told finish(), which
    // leaves the end to whoever runs the download.
    EXPECT_FALSE(closed);

    progress.finish();
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    // The awaiting coroutine and the popup's exit transition end separately, so each gets its own
    // wait.
    EXPECT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
}

TEST_F(UpdateDialogsTest, AnAlreadyEndedDownloadClosesItsDialogAtOnce) {
    VEMRA_RUN_ON_XCB();
    open(service);
    UpdateProgress progress(QStringLiteral("ja"));
    // Finishing before the request is built means that no finishedChanged will come while the
    // dialog exists. It has to look at the model's state when it opens, or closed would stay
    // false.
    progress.finish();
    bool closed = false;
    closeInto(&service, updateProgressDialogRequest(&progress), &closed);
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

// Runs the real update checker against a test backend. The app is a member of this class and so is
// destroyed before the base's window; the inherited TearDown drops the window first, while the
// app's dialog service still exists.
class UpdateOfferTest : public UpdateDialogsTest {
protected:
    void SetUp() override {
        app.context().preferences().open();
        app.pointGatewayAtBackend(TestApp::GatewayLists::authAndControl);
        app.attachShell(app.context().dialogService());
    }
    // Sets the backend's answer to the version request, so it must be called before the check
    // starts. Only the force flag differs between the two tests.
    void offer(bool forced) {
        const Json data{{"has_update", true},
                        {"version", "2.1.0"},
                        {"force", forced},
                        {"changelog", "- Faster connects\n- Fixes for sleeping laptops"},
                        {"url", app.backend()->url("/v/VemraVPN-2.1.exe").toString().toStdString()}};
        const Json envelope{{"code", 0}, {"msg", "ok"}, {"data", data}};
        app.backend()->gateway().setAnswer("/version", test_backend::SigningGateway::Answer{
                                                           QByteArray::fromStdString(envelope.dump())});
    }

    TestApp app{TestApp::Backend::started};
};

TEST_F(UpdateOfferTest, TheUpdateDialogShowsTheOfferAndLaterEndsIt) {
    VEMRA_RUN_ON_XCB();
    open(app.context().dialogService());
    offer(false);
    // The check runs as a task because it stays pending while its dialog is open; run is kept to
    // ask later whether it has ended.
    auto run = launchTask(app.context().updateChecker().checkManually());
    QObject* dialog = hostDialog("messageDialog");
    // The dialog opens only after the answer has come back from the backend, hence a longer limit
    // than for a dialog opened directly.
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, 20s));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Update available"));
    EXPECT_EQ(dialog->property("text").toString(),
              QStringLiteral("Version 2.1.0 is available.\n\n- Faster connects\n- Fixes for sleeping laptops"));
    QQuickItem* later = part("cancelButton");
    QQuickItem* now = part("confirmButton");
    ASSERT_TRUE(later && now);
    EXPECT_TRUE(later->isVisible());
    EXPECT_EQ(later->property("text").toString(), QStringLiteral("Later"));
    EXPECT_EQ(now->property("text").toString(), QStringLiteral("Update now"));
    EXPECT_LT(centre(later).x(), centre(now).x());
    shoot("update-available.png");

    QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre(later).toPoint());
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
    // Choosing Later ends the check without starting a download, so no progress dialog may have
    // appeared.
    EXPECT_FALSE(app.context().updateChecker().progressDialogShown());
}

TEST_F(UpdateOfferTest, AForcedUpdateDialogHasNoWayOutButTheUpdate) {
    VEMRA_RUN_ON_XCB();
    open(app.context().dialogService());
    offer(true);
    auto run = launchTask(app.context().updateChecker().checkManually());
    QObject* dialog = hostDialog("messageDialog");
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, 20s));
    EXPECT_TRUE(dialog->property("text").toString().endsWith(
        QStringLiteral("\n\nThis update is required to keep using the app.")));
    // The button still exists in a forced dialog but is hidden, so its visibility is tested rather
    // than its absence.
    EXPECT_FALSE(part("cancelButton")->isVisible());
    shoot("update-forced.png");
    EXPECT_TRUE(staysOpenAgainstDismissal(dialog));
    // The check is still waiting for an answer, which shows that none of the dismissal attempts
    // was taken as a choice.
    EXPECT_FALSE(run.finished());
}

}  // namespace update_dialogs_test
