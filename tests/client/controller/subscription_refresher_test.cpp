// The manual subscription refresh: which stored profile it updates, what the card's and the
// page's runs do after the apply, the silent stop when signed out, and failures.

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/log_sink.h"
#include "controller/subscription_refresher.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace subscription_refresher_test {
namespace {

using subscription_refresh::findProfile;
using subscription_refresh::withoutFlag;

// The `flag` parameter is dropped from both addresses before they are compared, wherever it stands
// in the query: `?flag=b&token=1` matches `?token=1&flag=a`. The other parameters still count, so
// token 2 does not match token 1. The gateway address gets no such allowance and matches only
// without an added flag.
TEST(SubscriptionRefreshRules, ProfilesMatchWithoutTheFlagParameter) {
    struct Case {
        QString stored;
        QString asked;
        bool found;
    };
    const Case cases[] = {
        {QStringLiteral("https://h/s?token=1"), QStringLiteral("https://h/s?token=1&flag=a"), true},
        {QStringLiteral("https://h/s?flag=b&token=1"), QStringLiteral("https://h/s?token=1&flag=a"), true},
        {QStringLiteral("gateway://subscription"), QStringLiteral("gateway://subscription?flag=x"), false},
        {QStringLiteral("gateway://subscription"), QStringLiteral("gateway://subscription"), true},
        {QStringLiteral("https://h/s?token=2"), QStringLiteral("https://h/s?token=1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.stored + QStringLiteral(" / ") + c.asked).toStdString());
        EXPECT_EQ(findProfile({Profile{.id = 7, .url = c.stored}}, c.asked).has_value(), c.found);
    }
    // Text that does not parse as an address comes back unchanged, not empty or re-encoded.
    EXPECT_EQ(withoutFlag(QStringLiteral("not a url %%")), QStringLiteral("not a url %%"));
}

// The header is the source of the usage figures checked on the applied profile, such as upload 1
// and expire 4. The newline at the end of the body is trimmed when the save is recorded.
QCoro::Task<FileResponse> reply() {
    co_return FileResponse{.status = 200,
                           .headers = {{QByteArrayLiteral("subscription-userinfo"),
                                        QByteArrayLiteral("upload=1; download=2; total=3; expire=4")}},
                           .body = QByteArrayLiteral("proxies: []\n")};
}
QCoro::Task<FileResponse> failingDownload() {
    // The `co_return` after the throw keeps this a coroutine, so the failure shows up when the
    // download is awaited and not when it is called.
    throw std::runtime_error("gateway timed out");
    co_return FileResponse{};
}
QCoro::Task<Profile> stamped(Profile profile) {
    profile.lastUpdateDate = WallTime{std::chrono::seconds{100}};
    co_return profile;
}
QCoro::Task<void> done() { co_return; }

// Supplies the refresher with services that append a line to `calls` as they run, so a test can
// compare the order of a whole run. The closures capture `this` and read `signedIn` and `fail` at
// call time, so a test can change them between runs of the same refresher.
class RefresherTest : public ::testing::Test {
protected:
    SubscriptionRefresher::Services services() {
        return SubscriptionRefresher::Services{
            .cells = cells,
            .log = log,
            .subscribeUrl = [this] { return signedIn ? std::optional<QString>(QStringLiteral("gateway://subscription")) : std::nullopt; },
            .isAttach = [] { return true; },
            .download =
                [this](QString url) {
                    calls << QStringLiteral("download ") + url;
                    return fail ? failingDownload() : reply();
                },
            .newProfile = [](const QString& url, const std::optional<QString>& label) {
                // Without a label the profile takes its own identifier as text, which is what the
                // first card run expects. The 19-digit identifier still fits a signed 64-bit
                // integer, but a double could not hold it exactly.
                return Profile{.id = 1234567890123456789, .label = label.value_or(QStringLiteral("1234567890123456789")), .url = url};
            },
            .saveFile =
                [this](Profile profile, QByteArray body) {
                    calls << QStringLiteral("save %1 %2").arg(profile.id).arg(QString::fromUtf8(body).trimmed());
                    return stamped(std::move(profile));
                },
            .putAndApply =
                [this](Profile profile) {
                    applied = profile;
                    calls << QStringLiteral("apply");
                    return done();
                },
            .consumePendingAutoConnect =
                [this](QString reason) {
                    calls << QStringLiteral("consume ") + reason;
                    return done();
                },
            .recheckBlocked =
                [this] {
                    calls << QStringLiteral("recheck");
                    return done();
                },
            .showTrouble =
                [this](std::function<void()> retry) {
                    calls << QStringLiteral("trouble");
                    // The parameter hides the member of the same name, so `this->` is needed to
                    // store the callback. A test then calls it in place of the dialog's reconnect
                    // button.
                    this->retry = std::move(retry);
                    return done();
                },
            .showSuccess = [this] { calls << QStringLiteral("refreshed"); },
        };
    }

    ProviderContainer cells;
    RecordingLogSink log;
    QStringList calls;
    std::optional<Profile> applied;
    std::function<void()> retry;
    bool signedIn = true;
    bool fail = false;
};

TEST_F(RefresherTest, TheCardCreatesThenUpdatesTheProfileAndLetsAWaitingConnectGo) {
    // Set beforehand so that the test can see the card's run clear it; the page's run below leaves
    // it set.
    cells.notifier(bootstrapFailedProvider).setValue(true);
    SubscriptionRefresher card(services(), SubscriptionRefresher::Variant::card);
    card.refresh();
    // The refresh goes on after `refresh()` returns, so the end of a run is read from `busy()`.
    ASSERT_TRUE(waitUntil([&] { return !card.busy(); }));
    // The file is saved before the profile is applied, and the waiting connect is let go only
    // after the apply. Success is reported last.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("download gateway://subscription"), QStringLiteral("save 1234567890123456789 proxies: []"),
                                  QStringLiteral("apply"), QStringLiteral("consume manual refresh"), QStringLiteral("refreshed")}));
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->label, QStringLiteral("1234567890123456789"));
    ASSERT_TRUE(applied->subscriptionInfo);
    EXPECT_EQ(applied->subscriptionInfo->upload, 1);
    EXPECT_EQ(applied->subscriptionInfo->expire, 4);
    EXPECT_FALSE(cells.read(bootstrapFailedProvider));

    // Stored already: updated in place, its own identifier and label kept.
    cells.notifier(profilesProvider).setValue({Profile{.id = 5, .label = QStringLiteral("mine"), .url = QStringLiteral("gateway://subscription")}});
    calls.clear();
    card.refresh();
    ASSERT_TRUE(waitUntil([&] { return !card.busy(); }));
    EXPECT_EQ(applied->id, 5);
    EXPECT_EQ(applied->label, QStringLiteral("mine"));
}

TEST_F(RefresherTest, ThePageReprobesInsteadAndSignedOutEndsSilently) {
    cells.notifier(bootstrapFailedProvider).setValue(true);
    SubscriptionRefresher page(services(), SubscriptionRefresher::Variant::page);
    page.refresh();
    ASSERT_TRUE(waitUntil([&] { return !page.busy(); }));
    // `mid(2)` skips the download and save entries, which the card's test already checks. Where
    // the card lets a waiting connect go, the page rechecks what is blocked.
    EXPECT_EQ(calls.mid(2), (QStringList{QStringLiteral("apply"), QStringLiteral("recheck"), QStringLiteral("refreshed")}));
    EXPECT_TRUE(cells.read(bootstrapFailedProvider));

    calls.clear();
    signedIn = false;
    page.refresh();
    // There is no wait here: without a subscription address the run ends inside `refresh()`,
    // before the download and without a dialog or a success message.
    EXPECT_FALSE(page.busy());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(RefresherTest, AFailureWarnsOnTheCardShowsTheDialogAndItsReconnectRetries) {
    fail = true;
    SubscriptionRefresher card(services(), SubscriptionRefresher::Variant::card);
    card.refresh();
    // The wait covers `retry` as well, because it is called below and calling an empty
    // `std::function` throws.
    ASSERT_TRUE(waitUntil([&] { return !card.busy() && retry; }));
    // The failed download stops the run: nothing is saved or applied, and the dialog is the only
    // step that follows.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("download gateway://subscription"), QStringLiteral("trouble")}));
    EXPECT_TRUE(log.warnings.contains(QStringLiteral("manual refresh subscription failed: gateway timed out")));

    fail = false;
    calls.clear();
    // Runs a complete refresh on the same card, so the card must still be alive when the dialog's
    // callback is used.
    retry();
    ASSERT_TRUE(waitUntil([&] { return !card.busy(); }));
    EXPECT_EQ(calls.last(), QStringLiteral("refreshed"));

    // The page's failure writes no log line.
    fail = true;
    SubscriptionRefresher page(services(), SubscriptionRefresher::Variant::page);
    // Counted after the page exists and before its refresh, so a difference below can only come
    // from the failing run.
    const qsizetype lines = log.lines.size();
    page.refresh();
    ASSERT_TRUE(waitUntil([&] { return !page.busy(); }));
    EXPECT_EQ(log.lines.size(), lines);
}

}  // namespace
}  // namespace subscription_refresher_test
