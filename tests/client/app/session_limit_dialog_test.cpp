// The notice after a cut free session as the main window's host draws it, on the xcb platform.

#include <gtest/gtest.h>

#include <QtQuick/QQuickItem>
#include <QtTest/QTest>

#include "l10n/app_localizations.h"
#include "pages/session_limit/session_limit_copy.h"
#include "support/dialog_host_window.h"
#include "support/harness.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace session_limit_dialog_test {

QCoro::Task<void> answerInto(QmlDialogService* service, CommonDialogRequest request, std::optional<QString>* answer,
                             bool* closed) {
    const std::optional<QVariant> value = co_await service->showCommonDialog(std::move(request));
    if (value && value->isValid()) {
        *answer = value->toString();
    }
    *closed = true;
}

class SessionLimitDialogTest : public testing::Test, protected DialogHostWindow {
protected:
    void open() { DialogHostWindow::open(service, 420, 360); }
    // The window goes while the dialog service it shows is still there.
    void TearDown() override { window.reset(); }

    QmlDialogService service;
    // English, as before any language is loaded.
    AppLocalizations texts;
};

TEST_F(SessionLimitDialogTest, OffersReconnectAndUpgradeOnlyWithUpsell) {
    VEMRA_RUN_ON_XCB();
    open();
    const struct {
        bool upsell;
        const char* press;
        std::optional<QString> answer;
        const char* shot;
    } cases[] = {
        {true, "sessionLimitReconnect", QStringLiteral("reconnect"), "session-limit-notice-upsell.png"},
        {true, "sessionLimitUpgrade", QStringLiteral("upgrade"), nullptr},
        {false, "sessionLimitClose", std::nullopt, "session-limit-notice.png"},
    };
    for (const auto& c : cases) {
        std::optional<QString> answer;
        bool closed = false;
        answerInto(&service, SessionLimitNoticeDialog::request(texts, 1800, c.upsell), &answer, &closed);
        QQuickItem* message = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (message = part("sessionLimitMessage")) && message->isVisible(); }));
        EXPECT_EQ(message->property("text").toString(),
                  QStringLiteral("Your free session of 30 min has ended. Reconnect to start a new one."));
        EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem* upgrade = part("sessionLimitUpgrade");
        ASSERT_TRUE(upgrade);
        EXPECT_EQ(upgrade->isVisible(), c.upsell);
        // Pressed once its opening transition is over.
        QObject* dialog = hostDialog("commonDialog");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
        if (c.shot) {
            shoot(c.shot);
        }
        QQuickItem* button = part(c.press);
        ASSERT_TRUE(button);
        QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre(button).toPoint());
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_EQ(answer, c.answer) << c.press;
        EXPECT_EQ(SessionLimitNoticeDialog::choiceOf(answer ? std::optional<QVariant>(*answer) : std::nullopt),
                  c.answer == QStringLiteral("reconnect") ? SessionLimitNoticeDialog::Choice::reconnect
                  : c.answer == QStringLiteral("upgrade") ? SessionLimitNoticeDialog::Choice::upgrade
                                                          : SessionLimitNoticeDialog::Choice::close);
        // The next case starts once this dialog has gone.
        ASSERT_TRUE(waitUntil([&] { return !part("sessionLimitMessage"); }));
    }
}

TEST(SessionLimitCopy, WarnsInWholeMinutesRoundedUp) {
    const AppLocalizations texts;
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {{0, "Your free session ends in 1 min"}, {60'000, "Your free session ends in 1 min"},
                 {60'001, "Your free session ends in 2 min"}, {300'000, "Your free session ends in 5 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(SessionLimitCopy::warning(texts, Millis{c.ms}), QString::fromLatin1(c.text));
    }
}

}  // namespace session_limit_dialog_test
