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

// Runs on after the caller drops the returned task, so `answer` and `closed` must outlive the
// dialog. The request is taken by value and so lives in the coroutine frame, not in the caller's
// temporary. `closed` is written last: once it is true, `answer` is final.
QCoro::Task<void> answerInto(QmlDialogService* service, CommonDialogRequest request, std::optional<QString>* answer,
                             bool* closed) {
    const std::optional<QVariant> value = co_await service->showCommonDialog(std::move(request));
    // No value and an invalid one both leave `answer` empty, which is how a plain close differs
    // from a pressed choice.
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

    // A member of this class is destroyed before the DialogHostWindow base, so without the reset
    // in TearDown the window would outlive the service it shows.
    QmlDialogService service;
    // English, as before any language is loaded.
    AppLocalizations texts;
};

// The cases share one window and one service, so each must see its own dialog closed and its parts
// gone before the next asks for another.
TEST_F(SessionLimitDialogTest, OffersReconnectAndUpgradeOnlyWithUpsell) {
    VEMRA_RUN_ON_XCB();
    open();
    // An empty `answer` means the notice was closed without a choice, and a null `shot` takes no
    // picture. The second row repeats the first to press the other button.
    const struct {
        const char* language;
        bool upsell;
        const char* press;
        std::optional<QString> answer;
        const char* shot;
    } cases[] = {
        {"en", true, "sessionLimitReconnect", QStringLiteral("reconnect"), "session-limit-notice-upsell.png"},
        {"en", true, "sessionLimitUpgrade", QStringLiteral("upgrade"), nullptr},
        {"en", false, "sessionLimitClose", std::nullopt, "session-limit-notice.png"},
        {"fa", true, "sessionLimitClose", std::nullopt, "session-limit-notice-fa.png"},
    };
    for (const auto& c : cases) {
        const SessionLimitCopy copy = SessionLimitCopy::forLocale(QString::fromLatin1(c.language));
        std::optional<QString> answer;
        bool closed = false;
        // The task is not awaited here, because the clicks that end it come from this same loop
        // body. It writes into this iteration's locals, hence the wait for `closed` further down.
        answerInto(&service, SessionLimitNoticeDialog::request(copy, 3600, c.upsell), &answer, &closed);
        QQuickItem* message = nullptr;
        // The condition also assigns `message`, so the pointer is set and visible once the wait
        // succeeds.
        ASSERT_TRUE(waitUntil([&] { return (message = part("sessionLimitMessage")) && message->isVisible(); }));
        EXPECT_EQ(message->property("text").toString(), copy.body(3600));
        EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));
        // The upsell line and the upgrade button exist in the notice either way. Without the
        // upsell they are hidden and the line is empty, so a missing item is a failure in every
        // case.
        QQuickItem* upsell = part("sessionLimitUpsell");
        ASSERT_TRUE(upsell);
        EXPECT_EQ(upsell->isVisible(), c.upsell);
        EXPECT_EQ(upsell->property("text").toString(), c.upsell ? copy.upsellLine() : QString());
        QQuickItem* upgrade = part("sessionLimitUpgrade");
        ASSERT_TRUE(upgrade);
        EXPECT_EQ(upgrade->isVisible(), c.upsell);
        // Pressed once its opening transition is over.
        QObject* dialog = hostDialog("commonDialog");
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
        EXPECT_EQ(dialog->property("title").toString(), copy.title());
        if (c.shot) {
            shoot(c.shot);
        }
        QQuickItem* button = part(c.press);
        ASSERT_TRUE(button);
        QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre(button).toPoint());
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_EQ(answer, c.answer) << c.press;
        // The string is wrapped in a QVariant again, the form in which the service returns it. An
        // empty `c.answer` equals neither string and so falls through to `close`.
        EXPECT_EQ(SessionLimitNoticeDialog::choiceOf(answer ? std::optional<QVariant>(*answer) : std::nullopt),
                  c.answer == QStringLiteral("reconnect") ? SessionLimitNoticeDialog::Choice::reconnect
                  : c.answer == QStringLiteral("upgrade") ? SessionLimitNoticeDialog::Choice::upgrade
                                                          : SessionLimitNoticeDialog::Choice::close);
        // The next case starts once this dialog has gone.
        ASSERT_TRUE(waitUntil([&] { return !part("sessionLimitMessage"); }));
    }
}

// Both `-` and `_` separate the parts. Hant, HK, MO and TW lead to zh_TW, while other Chinese
// locales lead to zh. An unlisted language such as pt_BR, or an empty locale, falls back to
// English.
TEST(SessionLimitCopy, ChoosesTheLanguageByLocalePrefix) {
    const struct {
        const char* locale;
        const char* language;
    } cases[] = {
        {"zh-Hant-TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_TW", "zh_TW"}, {"zh-CN", "zh"},
        {"zh_Hans", "zh"},       {"zh", "zh"},       {"ja_JP", "ja"},    {"ru", "ru"},       {"fa_IR", "fa"},
        {"pt_BR", "en"},         {"en", "en"},       {"", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionLimitCopy::forLocale(QString::fromLatin1(c.locale)).language, c.language) << c.locale;
    }
    // With no language loaded the texts are English, and `current` must pick the same language
    // from them.
    const AppLocalizations english;
    EXPECT_EQ(SessionLimitCopy::current(english).language, "en");
}

// Hours are used only when they divide evenly: 7200 s gives 2 hours, but 3660 s gives 61 minutes,
// not 1 hour and a rest.
TEST(SessionLimitCopy, WritesDurationsInWholeHoursOrMinutes) {
    const SessionLimitCopy en = SessionLimitCopy::forLocale(QStringLiteral("en"));
    const struct {
        qint64 seconds;
        const char* text;
    } limits[] = {{3600, "1 hour"}, {7200, "2 hours"}, {3660, "61 minutes"}, {5400, "90 minutes"}, {60, "1 minute"}};
    for (const auto& c : limits) {
        EXPECT_EQ(en.body(c.seconds), QStringLiteral("Free accounts can stay connected for up to ") + c.text +
                                          QStringLiteral(" at a time, so you have been disconnected. Reconnect to continue."));
    }
    EXPECT_EQ(SessionLimitCopy::forLocale(QStringLiteral("zh_CN")).duration(3600), QString::fromUtf8("1 小时"));
    EXPECT_EQ(SessionLimitCopy::forLocale(QStringLiteral("zh_TW")).duration(5400), QString::fromUtf8("90 分鐘"));
    EXPECT_EQ(SessionLimitCopy::forLocale(QStringLiteral("ja")).duration(7200), QString::fromUtf8("2時間"));
    // Persian keeps the digits 0 to 9.
    EXPECT_EQ(SessionLimitCopy::forLocale(QStringLiteral("fa")).duration(7200), QString::fromUtf8("2 ساعت"));
}

// The remaining time is cut to whole minutes before hours are tried, and never falls below one
// minute. So 119,999 ms gives 1 minute and 0 ms does too, while 7,240,000 ms is cut to 120 minutes
// and reads as 2 hours.
TEST(SessionLimitCopy, WarnsInWholeMinutesCutDown) {
    const struct {
        const char* language;
        qint64 ms;
        const char* text;
    } cases[] = {
        {"en", 0, "Your free session ends in 1 minute"},
        {"en", 59'000, "Your free session ends in 1 minute"},
        {"en", 20'000, "Your free session ends in 1 minute"},
        {"en", 119'999, "Your free session ends in 1 minute"},
        {"en", 61 * 60'000 + 30'000, "Your free session ends in 61 minutes"},
        {"en", 2 * 3'600'000 + 40'000, "Your free session ends in 2 hours"},
        {"ru", 5 * 60'000, "Бесплатный сеанс завершится через 5 мин"},
        {"zh", 10 * 60'000, "免费连接将在 10 分钟 后自动断开"},
        {"fa", 3'600'000, "اتصال رایگان تا 1 ساعت دیگر قطع میشود"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionLimitCopy::forLocale(QString::fromLatin1(c.language)).warning(Millis{c.ms}), QString::fromUtf8(c.text))
            << c.language << " " << c.ms;
    }
}

}  // namespace session_limit_dialog_test
