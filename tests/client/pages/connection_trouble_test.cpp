/*
 * Drives the connection-trouble dialog through a fake dialog service and checks what each answer
 * leads to: nothing, the diagnostics callback, or a repair under a progress dialog that ends in a
 * toast. The fixture queues the dialog's answer, starts the flow as a task and holds the repair on
 * a shared result, so a test can look at the state midway and then decide the outcome. The repair
 * and the callbacks append to one event list, which shows what ran and in which order. The choice
 * of texts by locale is checked on its own, without the fixture.
 */
#include <gtest/gtest.h>

#include <QtCore/QObject>

#include <memory>

#include "common/async/shared_result.h"
#include "l10n/app_localizations.h"
#include "pages/repair/connection_trouble.h"
#include "pages/repair/repair_texts.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace connection_trouble_test {

TEST(RepairTextsTest, TheLocaleNamesTheLanguageByItsPrefix) {
    AppLocalizations texts;
    // "fa" and the empty string match none of the translated prefixes and fall back to the English
    // texts, the same ones "en_US" gets.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_TW", "重新连接"}, {"zh", "重新连接"}, {"ja", "再接続"}, {"ja_JP", "再接続"},
        {"ru_RU", "Переподключить"}, {"fa", "Reconnect"}, {"", "Reconnect"}, {"en_US", "Reconnect"},
    };
    for (const auto& [locale, reconnect] : cases) {
        EXPECT_EQ(repairStr(texts.messages(), QString::fromLatin1(locale)).reconnect, QString::fromUtf8(reconnect))
            << locale;
    }
    // The body quotes the button's label, so the two texts have to change together.
    EXPECT_EQ(repairStr(texts.messages(), QStringLiteral("en")).serverUnreachableBody,
              QStringLiteral("The network may be restricted. \"Reconnect\" will pick the fastest route and retry."));
}

// The repair answers what the test scripts, when the test lets it.
class ConnectionTroubleTest : public testing::Test {
protected:
    FakeDialogService dialogs;
    // Each repair waits on this until a test completes it. Once completed it would let a later
    // repair through at once, so a test that repairs twice assigns a fresh one in between.
    SharedResult<bool> repaired;
    int repairs = 0;
    QStringList events;
    // Stands for the caller's lifetime. It is held by pointer so that a test can destroy it while
    // a repair is still waiting.
    std::unique_ptr<QObject> screen = std::make_unique<QObject>();
    AppLocalizations texts;
    // Declared after the dialogs and texts because its construction uses them. The fixed locale is
    // what makes the expected toasts English.
    ConnectionTrouble trouble{dialogs, texts.messages(), [this] { return repair(); },
                              [] { return QStringLiteral("en_US"); }};

    ConnectionTroubleTest() { dialogs.navigator = true; }

    QCoro::Task<bool> repair() {
        ++repairs;
        // Records whether a progress dialog was open at the moment the repair started. If not, the
        // different wording breaks the expected event lists. The emptiness check comes first
        // because back() needs an element.
        events << (dialogs.progress.empty() || !*dialogs.progress.back().open ? QStringLiteral("repair without progress")
                                                                              : QStringLiteral("repair"));
        co_return co_await repaired;
    }
    QCoro::Task<void> recovered() {
        events << QStringLiteral("recovered");
        co_return;
    }
    RunningTask<void> show(std::optional<QVariant> answer) {
        // The answer is queued before the flow starts, since the flow may ask for it straight
        // away.
        dialogs.commonAnswers.push_back(std::move(answer));
        return launchTask(trouble.showConnectionTrouble(
            ScreenContext(screen.get()), QStringLiteral("message"), [this] { return recovered(); },
            [this] { events << QStringLiteral("diagnostics"); }, QStringLiteral("title")));
    }
};

TEST_F(ConnectionTroubleTest, TheDialogListsItsActionsInOrderWithReconnectFilled) {
    const QVariantMap properties = connectionTroubleProperties(repairStr(texts.messages(), QStringLiteral("en")),
                                                               QStringLiteral("T"), QStringLiteral("M"));
    EXPECT_EQ(properties.value(QStringLiteral("title")), QStringLiteral("T"));
    EXPECT_EQ(properties.value(QStringLiteral("message")), QStringLiteral("M"));
    QStringList actions;
    for (const QVariant& action : properties.value(QStringLiteral("actions")).toList()) {
        const QVariantMap a = action.toMap();
        // Flattens an action to text/value, plus "/filled" when set, so one list comparison covers
        // the order, the values and that Reconnect alone is filled.
        actions << a.value(QStringLiteral("text")).toString() + u'/' + a.value(QStringLiteral("value")).toString() +
                       (a.value(QStringLiteral("filled")).toBool() ? QStringLiteral("/filled") : QString());
    }
    EXPECT_EQ(actions, QStringList({"Cancel/cancel", "Diagnostics/diagnostics", "Reconnect/reconnect/filled"}));

    for (const auto& answer : {std::optional<QVariant>(), std::optional<QVariant>(QStringLiteral("cancel"))}) {
        auto run = show(answer);
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
    }
    auto diagnostics = show(QStringLiteral("diagnostics"));
    ASSERT_TRUE(waitUntil([&] { return diagnostics.finished(); }));
    EXPECT_EQ(events, QStringList({"diagnostics"}));
    EXPECT_EQ(repairs, 0);
    // Two dialogs from the loop above and one for diagnostics.
    ASSERT_EQ(dialogs.commonDialogs.size(), 3u);
    EXPECT_EQ(dialogs.commonDialogs.front().content, ConnectionTrouble::CONTENT);
}

TEST_F(ConnectionTroubleTest, ReconnectRepairsUnderTheProgressDialogAndTellsTheOutcome) {
    struct Case {
        bool success;
        const char* toast;
        QColor color;
        QStringList events;
    };
    const Case cases[] = {
        {true, "Reconnected, retrying…", ConnectionTrouble::SUCCESS_COLOR, {"repair", "recovered"}},
        {false, "Still cannot connect. Try later or open Diagnostics.", ConnectionTrouble::FAILURE_COLOR, {"repair"}},
    };
    for (const Case& c : cases) {
        events.clear();
        dialogs.toasts.clear();
        // The previous case completed the old result. Without a new one the second repair would
        // not wait, and the progress dialog could be closed before it is inspected.
        repaired = {};
        auto run = show(QStringLiteral("reconnect"));
        // The repair logs its event before it suspends, so this wait ends with the repair still
        // pending and the progress dialog open.
        ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
        ASSERT_FALSE(dialogs.progress.empty());
        EXPECT_EQ(dialogs.progress.back().text, QStringLiteral("Reconnecting…"));
        EXPECT_TRUE(*dialogs.progress.back().open);
        repaired.complete(c.success);
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
        EXPECT_FALSE(*dialogs.progress.back().open);
        ASSERT_EQ(dialogs.toasts.size(), 1u);
        EXPECT_EQ(dialogs.toasts.front().text, QString::fromUtf8(c.toast));
        EXPECT_EQ(dialogs.toasts.front().color, c.color);
        EXPECT_EQ(dialogs.toasts.front().duration, std::chrono::milliseconds(2000));
        EXPECT_EQ(dialogs.toasts.front().radius, 10);
        EXPECT_EQ(events, c.events);
    }
    EXPECT_EQ(ConnectionTrouble::SUCCESS_COLOR, QColor(QStringLiteral("#4CAF50")));
    EXPECT_EQ(ConnectionTrouble::FAILURE_COLOR, QColor(QStringLiteral("#EF5350")));
}

TEST_F(ConnectionTroubleTest, ACallerGoneMeanwhileStillSeesTheDialogCloseButNoOutcome) {
    auto run = show(QStringLiteral("reconnect"));
    ASSERT_TRUE(waitUntil([&] { return repairs == 1; }));
    // The caller goes while the repair is pending. The repair then succeeds, yet neither the toast
    // nor the recovery callback may follow, because both belong to a screen that no longer exists.
    screen.reset();
    repaired.complete(true);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
    EXPECT_FALSE(*dialogs.progress.back().open);
    EXPECT_TRUE(dialogs.toasts.empty());
    EXPECT_EQ(events, QStringList({"repair"}));
}

}  // namespace connection_trouble_test
