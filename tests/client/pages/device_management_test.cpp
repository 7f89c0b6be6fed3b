/*
 * Checks how the device page turns the back end's JSON into cards and how it loads the list and
 * signs devices out. The rules are tested as plain functions, the view model against a test
 * gateway with an account signed in. A test queues the gateway's answers and the dialog replies
 * first, then runs a load or a sign-out and compares the rows, texts, toasts and posted bodies.
 * Two tests hold an answer back to see what a late reply does to a newer load or a closed page.
 */
#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

#include "auth_pages_fixture.h"
#include "pages/device_management/device_management_view_model.h"
#include "pages/device_management/device_rules.h"
#include "support/recording_log_sink.h"

namespace device_management_test {

using namespace auth_pages_test;
using copy_table::CopyLanguage;
using namespace std::chrono_literals;

TEST(DeviceRulesTest, CardsReadWhatTheBackEndSent) {
    // The entries go from complete to unusable. The string at the end is skipped, so four entries
    // give three rows.
    const Json devices = Json::parse(R"([
        {"install_id": "a1", "device_name": "Laptop", "platform": "windows", "last_seen_at": 1700000000,
         "ip": "203.0.113.7", "geo": "Berlin", "current": true},
        {"install_id": "b2", "device_name": "", "current": "true", "ip": "", "geo": null},
        {"platform": "android", "current": 1},
        "not a device"
    ])");
    const auto rows = device_rules::readDeviceRows(devices, CopyLanguage::english);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3);
    EXPECT_EQ(rows->at(0), (DeviceRow{.installId = "a1", .title = "Laptop", .current = true, .seenLine = "windows  1700000000",
                                      .ipLine = "IP: 203.0.113.7", .geoLine = "Location: Berlin", .dialogName = "Laptop"}));
    // Only a JSON true marks the current device: the string "true" and the number 1 both read as
    // false. An empty name without a platform gives the title "Device" but "this device" in the
    // question. The line of two spaces is the separator between an empty platform and an empty
    // time.
    EXPECT_EQ(rows->at(1), (DeviceRow{.installId = "b2", .title = "Device", .current = false, .seenLine = "  ",
                                      .ipLine = "IP: Unknown", .geoLine = "Location: Unknown", .dialogName = "this device"}));
    // Without a name the platform becomes the title.
    EXPECT_EQ(rows->at(2).title, QStringLiteral("android"));
    EXPECT_FALSE(rows->at(2).current);
    EXPECT_EQ(rows->at(2).installId, QString());

    // The text depends on the current flag: the current device gets a warning about logging in
    // again, the others are named in the question.
    EXPECT_EQ(device_rules::confirmText(rows->at(0), CopyLanguage::english),
              QStringLiteral("This is the current device; you will need to log in again here."));
    EXPECT_EQ(device_rules::confirmText(rows->at(1), CopyLanguage::english),
              QStringLiteral("\"this device\" will be signed out and must log in again to use."));
    const auto japanese = device_rules::readDeviceRows(devices, CopyLanguage::japanese);
    EXPECT_EQ(device_rules::confirmText(japanese->at(1), CopyLanguage::japanese), QString::fromUtf8("\"この端末\" はログアウトされます。"));
    EXPECT_EQ(japanese->at(1).ipLine, QString::fromUtf8("IP: 不明"));
    // Something other than an array gives no value at all, which the caller can tell apart from an
    // empty list of devices.
    EXPECT_FALSE(device_rules::readDeviceRows(Json::object(), CopyLanguage::english).has_value());

    const std::tuple<qsizetype, CopyLanguage, const char*> counts[] = {
        {2, CopyLanguage::english, "2 authorized device(s)"}, {0, CopyLanguage::english, "0 authorized device(s)"},
        {2, CopyLanguage::russian, "2 устр."},                 {2, CopyLanguage::chinese, "已授权 2 台设备"},
        {2, CopyLanguage::japanese, "2 台を認可"},
    };
    for (const auto& [count, language, text] : counts) {
        EXPECT_EQ(device_rules::countText(count, language), QString::fromUtf8(text));
    }
    // A language without its own copy falls back to English.
    EXPECT_EQ(device_rules::languageOf(QStringLiteral("fa")), CopyLanguage::english);
}

// The page over the real gateway client and the test back end, signed in.
class DeviceManagementTest : public AuthPagesTest {
protected:
    // Signing in happens in the constructor, so each test body starts with an account the gateway
    // accepts.
    DeviceManagementTest() { signInAccount(); }

    std::unique_ptr<DeviceManagementViewModel> page(const char* locale = "en_US") {
        return std::make_unique<DeviceManagementViewModel>(
            DeviceManagementViewModel::Services{.gateway = *client, .dialogs = dialogs, .log = log, .locale = latin(locale)});
    }
    // Runs one load to its end in real time, since the request crosses a real client. A failed
    // assertion only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    void loaded(DeviceManagementViewModel& model) {
        auto run = launchTask(model.doLoad());
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s)) << gwLines.join(u'\n').toStdString();
    }
    // Covers the whole sign-out: the question, the request, the toast and any reload. The dialog's
    // reply and the gateway's answers must be queued before the call.
    void revoked(DeviceManagementViewModel& model, int index) {
        auto run = launchTask(model.doRevoke(model.devices().rows().at(index)));
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s)) << gwLines.join(u'\n').toStdString();
    }
    // Code 0 is the gateway's success; the sign-out test uses 4001 for a refusal.
    static SigningGateway::Answer listOf(Json devices) { return envelope(0, Json{{"devices", std::move(devices)}}); }
    // The second device has no name, so it shows up as "android" in titles and questions.
    static Json twoDevices() {
        return Json::array({Json{{"install_id", "me"}, {"device_name", "Desk"}, {"current", true}},
                            Json{{"install_id", "other"}, {"platform", "android"}}});
    }
    QStringList titles(DeviceManagementViewModel& model) {
        QStringList found;
        for (const DeviceRow& row : model.devices().rows()) {
            found << row.title;
        }
        return found;
    }

    RecordingLogSink log;
};

TEST_F(DeviceManagementTest, LoadsShowTheListTheEmptyStateOrTheFailure) {
    auto model = page();
    // Watches the list model through all the loads below and aborts the test if its signals and
    // rows ever disagree.
    QAbstractItemModelTester tester(&model->devices(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The page reports loading before the first load has started, so a new page does not pass for
    // an empty list.
    EXPECT_TRUE(model->loading());
    EXPECT_EQ(model->title(), QStringLiteral("Devices"));

    gateway.queueAnswer("/devices", listOf(twoDevices()));
    ASSERT_NO_FATAL_FAILURE(loaded(*model));
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->failed());
    EXPECT_EQ(model->countText(), QStringLiteral("2 authorized device(s)"));
    EXPECT_EQ(titles(*model), QStringList({"Desk", "android"}));
    EXPECT_TRUE(model->devices().data(model->devices().index(0), DeviceListModel::CurrentRole).toBool());

    // The same model loads again, so the two earlier rows must be gone and not merely added to.
    gateway.queueAnswer("/devices", listOf(Json::array()));
    ASSERT_NO_FATAL_FAILURE(loaded(*model));
    EXPECT_EQ(model->countText(), QStringLiteral("0 authorized device(s)"));
    EXPECT_EQ(model->emptyText(), QStringLiteral("No devices"));

    failTransport("/devices");
    ASSERT_NO_FATAL_FAILURE(loaded(*model));
    EXPECT_TRUE(model->failed());
    EXPECT_EQ(model->failedText(), QStringLiteral("Failed to load"));
    EXPECT_EQ(model->retryText(), QStringLiteral("Retry"));

    // The texts come from the locale given at construction, hence a second page.
    auto russian = page("ru");
    EXPECT_EQ(russian->title(), QString::fromUtf8("Устройства"));
}

TEST_F(DeviceManagementTest, OnlyTheLatestLoadSetsTheList) {
    auto model = page();
    // The gateway keeps this answer until the flag is set, which lets the second load overtake the
    // first.
    auto held = holdNext("/devices", listOf(twoDevices()));
    auto first = launchTask(model->doLoad());
    // The first request must have reached the gateway before the second answer is queued, or the
    // two loads could take each other's answers.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/devices").size() == 1; }, 30s));
    gateway.queueAnswer("/devices", listOf(Json::array({Json{{"install_id", "x"}, {"device_name", "Only"}}})));
    ASSERT_NO_FATAL_FAILURE(loaded(*model));
    EXPECT_EQ(titles(*model), QStringList({"Only"}));
    // Releases the older answer with its two devices. The first load runs to its end, but its list
    // is dropped because a newer load has started.
    held->store(true);
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }, 30s));
    EXPECT_EQ(titles(*model), QStringList({"Only"}));
    EXPECT_FALSE(model->loading());
}

TEST_F(DeviceManagementTest, SignOutAsksThenRevokesAndReloads) {
    auto model = page();
    // The third device has no install id and sits at index 2.
    gateway.queueAnswer("/devices",
                        listOf(Json::array({twoDevices()[0], twoDevices()[1], Json{{"device_name", "No id"}}})));
    ASSERT_NO_FATAL_FAILURE(loaded(*model));

    // Without an installation id nothing is asked.
    model->revoke(2);
    EXPECT_TRUE(dialogs.messages.empty());

    // Cancelled or dismissed: nothing sent.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        dialogs.messageAnswers.push_back(answer);
        ASSERT_NO_FATAL_FAILURE(revoked(*model, 1));
    }
    EXPECT_TRUE(callsTo("/devices/revoke").isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 2u);
    const MessageDialogRequest& asked = dialogs.messages.front();
    EXPECT_EQ(asked.title, QStringLiteral("Sign out this device?"));
    EXPECT_EQ(asked.message, QStringLiteral("\"android\" will be signed out and must log in again to use."));
    EXPECT_EQ(asked.cancelText, QStringLiteral("Cancel"));
    EXPECT_EQ(asked.confirmText, QStringLiteral("Sign out"));

    // Confirmed: the id is posted, then "Signed out" and a reload.
    const auto loads = callsTo("/devices").size();
    dialogs.messageAnswers.push_back(true);
    gateway.queueAnswer("/devices/revoke", envelope(0));
    // Answers the reload that follows the sign-out, with the removed device missing.
    gateway.queueAnswer("/devices", listOf(Json::array({twoDevices()[0]})));
    ASSERT_NO_FATAL_FAILURE(revoked(*model, 1));
    // The row at index 1 is the device with the id "other", and the id is the whole body.
    EXPECT_EQ(onlyBody("/devices/revoke"), (Json{{"install_id", "other"}}));
    ASSERT_EQ(dialogs.toasts.size(), 1u);
    EXPECT_EQ(dialogs.toasts.back().text, QStringLiteral("Signed out"));
    EXPECT_EQ(dialogs.toasts.back().duration, 2000ms);
    EXPECT_EQ(callsTo("/devices").size(), loads + 1);
    EXPECT_EQ(titles(*model), QStringList({"Desk"}));

    // The current device asks with its own text; a refusal shows "Failed" and reloads.
    dialogs.messageAnswers.push_back(true);
    gateway.queueAnswer("/devices/revoke", envelope(4001));
    gateway.queueAnswer("/devices", listOf(Json::array({twoDevices()[0]})));
    ASSERT_NO_FATAL_FAILURE(revoked(*model, 0));
    EXPECT_EQ(dialogs.messages.back().message, QStringLiteral("This is the current device; you will need to log in again here."));
    EXPECT_EQ(dialogs.toasts.back().text, QStringLiteral("Failed"));
    EXPECT_EQ(callsTo("/devices").size(), loads + 2);

    // A sign-out that raises: "Failed", no reload, nothing escapes.
    dialogs.messageAnswers.push_back(true);
    failTransport("/devices/revoke");
    ASSERT_NO_FATAL_FAILURE(revoked(*model, 0));
    EXPECT_EQ(dialogs.toasts.back().text, QStringLiteral("Failed"));
    // One toast for each confirmed sign-out: success, refusal and transport failure.
    EXPECT_EQ(dialogs.toasts.size(), 3u);
    EXPECT_EQ(callsTo("/devices").size(), loads + 2);
}

TEST_F(DeviceManagementTest, AClosedPageSetsAndShowsNothing) {
    auto model = page();
    auto held = holdNext("/devices", listOf(twoDevices()));
    auto run = launchTask(model->doLoad());
    ASSERT_TRUE(waitUntil([&] { return callsTo("/devices").size() == 1; }, 30s));
    // The route ends while the answer is still held, so the load comes back to a page that is
    // gone.
    model->routeEnded();
    held->store(true);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s));
    // The late answer changes nothing: the flag keeps its starting value and the list stays empty,
    // though the task itself finishes.
    EXPECT_TRUE(model->loading());
    EXPECT_EQ(model->devices().rowCount(), 0);
}

TEST_F(DeviceManagementTest, TheOpenerPushesThePageAndStartsALoad) {
    gateway.queueAnswer("/devices", listOf(twoDevices()));
    // The opener's task and the load are awaited separately, since the end of the first does not
    // promise that the request has arrived.
    auto run = launchTask(openDeviceManagement(
        DeviceManagementViewModel::Services{.gateway = *client, .dialogs = dialogs, .log = log, .locale = latin("en")}));
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 30s));
    ASSERT_EQ(dialogs.pages.size(), 1u);
    EXPECT_EQ(dialogs.pages.front().content, DeviceManagementViewModel::PAGE);
    ASSERT_TRUE(waitUntil([&] { return callsTo("/devices").size() == 1; }, 30s));
}

}  // namespace device_management_test
