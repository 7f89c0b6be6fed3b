// The geo resources page's rows over the test core and the manual clock: the four files, the
// update of one with its ring and its outcomes (success, the core's error, no answer), the
// size and age of files with set modification times, and the address change.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <memory>

#include "client/core/core_controller_fixture.h"
#include "controller/safe_run.h"
#include "l10n/app_localizations.h"
#include "pages/resources/resources_view_model.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "support/fake_dialog_service.h"
#include "support/qt_printers.h"

namespace resources_page_test {

using namespace std::chrono_literals;
using Json = TestCore::Json;

// Drives the geo resource rows against a test core, a manual clock and a fake dialog service.
// SetUp starts the core and attaches the dialogs, then builds the model, whose callbacks lead
// through the controller and the global state. A test scripts the core's reply or the user's
// answer, runs a row's task, then looks at the row, the config cell, the recorded requests and the
// messages. File reads may end later than the call that asks for them, so tests wait on the row's
// read counter.
class ResourcesPageTest : public CoreControllerTest {
protected:
    void SetUp() override {
        CoreControllerTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the rest would run on a half-built fixture.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(startCoreAndWaitAttached());
        // The callback does nothing: the subscription is held so that the config cell has a
        // listener for the whole test.
        _kept = state.watch(patchClashConfigProvider, [] {});
        dialogs.navigator = true;
        global.attachShell(&dialogs, &texts);
        model = std::make_unique<ResourcesViewModel>(GeoRowServices{
            .cells = state,
            .texts = texts,
            .runner = runner,
            .clock = clock,
            .homeDir = home(),
            .updateGeoData = [this](UpdateGeoDataParams params) { return controller->updateGeoData(std::move(params)); },
            .showMessage = [this](QString message, MessageOptions options) { return global.showMessage(message, options); },
            .showCommonDialog = [this](CommonDialogRequest request) { return global.showCommonDialog(request); },
        });
        model->open();
    }
    void TearDown() override {
        // The model's callbacks capture this fixture and use its controller, so the model goes
        // before the base takes the core down.
        model.reset();
        CoreControllerTest::TearDown();
    }

    // In these replies `data` is the error text, empty for success; `delayMs` holds the reply back
    // and `silent` gives none.
    void setAnswer(const Json& answer) { core.setScenario(Json{{"methods", {{"updateGeoData", answer}}}}); }
    // Writes the row's file with `size` bytes, last modified `age` ago.
    void writeGeo(const char* name, qint64 size, Micros age) {
        // Opening a file for writing does not create its directory.
        QDir().mkpath(home());
        QFile file(QDir(home()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(size, 'g'));
        ASSERT_TRUE(file.flush());  // a later write would move the time again
        // The age counts back from the manual clock, which the rows also use, so the time the test
        // runs at has no effect. A negative age gives a time in the future.
        const auto when = std::chrono::duration_cast<std::chrono::milliseconds>((clock.now() - age).time_since_epoch());
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(when.count()), QFileDevice::FileModificationTime));
    }
    // The row's description after a fresh read.
    QString descAfterRead(GeoDataListItemModel& row) {
        // Taken before the rebuild, so a read that ends before the wait begins still counts.
        const quint64 reads = row.reads();
        row.rebuild();
        EXPECT_TRUE(waitUntil([&] { return row.reads() > reads; }, 10s));
        return row.desc();
    }
    QStringList shown() const {
        QStringList out;
        for (const MessageDialogRequest& m : dialogs.messages) {
            out << m.title + QStringLiteral(": ") + m.message;
        }
        return out;
    }

    ProviderContainer state;
    AppLocalizations texts;
    FakeDialogService dialogs;
    // The inner coroutine lambda captures nothing, so its task does not depend on the temporary
    // closure it was called on.
    GlobalState global{clock, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }};
    // Built from `global` and `state`, so it must stay declared after them.
    SafeRunner runner{global, state, clock, logSink};
    std::unique_ptr<ResourcesViewModel> model;
    Subscription _kept;
};

TEST_F(ResourcesPageTest, FourRowsInOrderOverTheirFiles) {
    QStringList rows;
    for (QObject* item : model->items()) {
        auto* row = qobject_cast<GeoDataListItemModel*>(item);
        ASSERT_NE(row, nullptr);
        rows << row->name() + u'=' + row->fileName();
    }
    // A row's name does not give its file: MMDB is kept in GEOIP.metadb, ASN in ASN.mmdb.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("GEOIP=GEOIP.dat"), QStringLiteral("GEOSITE=GEOSITE.dat"),
                                 QStringLiteral("MMDB=GEOIP.metadb"), QStringLiteral("ASN=ASN.mmdb")}));
    // No address has been set, so the rows show the defaults of GeoXUrl.
    EXPECT_EQ(model->row(0).url(), GeoXUrl{}.geoip);
    EXPECT_EQ(model->row(2).url(), GeoXUrl{}.mmdb);
}

TEST_F(ResourcesPageTest, SyncShowsTheRingInItsRowOnlyAndReportsFailures) {
    GeoDataListItemModel& geoip = model->row(0);
    writeGeo("GEOIP.dat", 1024, 0s);
    // Lets this read finish first; otherwise it could be taken for the one that must follow the
    // update.
    descAfterRead(geoip);

    // The delay leaves time to see the ring before the reply ends the task.
    setAnswer({{"data", ""}, {"delayMs", 200}});
    const quint64 reads = geoip.reads();
    auto running = launchTask(geoip.handleUpdateGeoDataItem());
    EXPECT_TRUE(geoip.busy());
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(model->row(i).busy());
    }
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 10s));
    EXPECT_FALSE(geoip.busy());
    EXPECT_TRUE(dialogs.messages.empty()) << "success shows nothing";
    const auto requests = core.requests("updateGeoData");
    ASSERT_EQ(requests.size(), 1u);
    // The request carries its data as JSON text; parsing both sides makes key order and spacing
    // irrelevant.
    EXPECT_EQ(Json::parse(requests[0]["data"].get<std::string>()), Json::parse(R"({"geo-type":"GEOIP","geo-name":"GEOIP.dat"})"));
    EXPECT_TRUE(waitUntil([&] { return geoip.reads() > reads; }, 10s)) << "the row reads its file again";

    // The core's error text, then no answer at all: a "tip" dialog each, the ring gone.
    setAnswer({{"data", "download failed"}});
    runTask(geoip.handleUpdateGeoDataItem());
    EXPECT_FALSE(geoip.busy());
    setAnswer({{"silent", true}});
    auto silent = launchTask(geoip.handleUpdateGeoDataItem());
    // The third request, after the success and the error. The clock moves only once the core has
    // it, so the silent call is under way by then.
    ASSERT_TRUE(core.waitForRequests("updateGeoData", 3));
    EXPECT_TRUE(geoip.busy());
    // Manual time brings on the timeout without a real wait.
    clock.advance(200s);
    ASSERT_TRUE(waitUntil([&] { return silent.finished(); }, 10s));
    EXPECT_FALSE(geoip.busy());
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 2; }));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("tip: download failed"), QStringLiteral("tip: Timeout")}));
}

TEST_F(ResourcesPageTest, SizeAndAgeOfTheLocalFile) {
    GeoDataListItemModel& row = model->row(1);
    struct Case {
        qint64 size;
        Micros age;
        const char* desc;
    };
    // Each pair sits on either side of a limit. Sizes step by 1024, so 1572864 is 1.5 × 1048576
    // bytes. Ages round down: 23 h 59 min gives 23 hours, and 364 days in months of 30 gives 12,
    // while 365 days is already a year. A file from the future counts as just now.
    const Case cases[] = {
        {1023, 59s, "1023B  ·  Just now"},
        {1024, 60s, "1KB  ·  1 minute ago"},
        {1572864, 23h + 59min, "1.5MB  ·  23 hours ago"},
        {1, 24h * 29, "1B  ·  29 days ago"},
        {1, 24h * 30, "1B  ·  1 month ago"},
        {1, 24h * 364, "1B  ·  12 months ago"},
        {1, 24h * 365, "1B  ·  1 year ago"},
        {1, -1h, "1B  ·  Just now"},
    };
    for (const Case& c : cases) {
        writeGeo("GEOSITE.dat", c.size, c.age);
        EXPECT_EQ(descAfterRead(row), QString::fromUtf8(c.desc)) << c.desc;
    }
    QFile::remove(QDir(home()).filePath(QStringLiteral("GEOSITE.dat")));
    // With the file gone, the fresh read must also clear the last case's description.
    EXPECT_EQ(descAfterRead(row), QString());
    EXPECT_FALSE(row.fileInfo());
}

TEST_F(ResourcesPageTest, AnAddressChangeRewritesOnlyItsKeyAndSendsNothing) {
    GeoDataListItemModel& geoip = model->row(0);
    const ClashConfig before = state.read(patchClashConfigProvider);
    // Compared at the end, to show that neither the failed changes nor the accepted one reached
    // the core.
    const std::size_t sent = core.requests().size();

    // Refused, dismissed, unchanged: nothing changes.
    dialogs.commonAnswers = {QVariant(QStringLiteral("HTTPS://x")), std::nullopt, QVariant(geoip.url())};
    // One answer for each round. Only the refused address shows a message; a dismissal and the
    // unchanged address end silently.
    for (int i = 0; i < 3; ++i) {
        runTask(geoip.updateUrl());
    }
    EXPECT_EQ(shown(), QStringList{QStringLiteral("GEOIP: Invalid url")});
    EXPECT_EQ(state.read(patchClashConfigProvider), before);
    ASSERT_FALSE(dialogs.commonDialogs.empty());
    EXPECT_EQ(dialogs.commonDialogs[0].properties.value(QStringLiteral("title")).toString(), QStringLiteral("GEOIP"));
    EXPECT_EQ(dialogs.commonDialogs[0].properties.value(QStringLiteral("defaultUrl")).toString(), GeoXUrl{}.geoip);

    const quint64 reads = geoip.reads();
    dialogs.commonAnswers = {QVariant(QStringLiteral("https://mirror.test/geoip.dat"))};
    runTask(geoip.updateUrl());
    // Comparing whole configs with one field replaced also covers the keys that must not change.
    ClashConfig expected = before;
    expected.geoXUrl.geoip = QStringLiteral("https://mirror.test/geoip.dat");
    EXPECT_EQ(state.read(patchClashConfigProvider), expected);
    EXPECT_EQ(geoip.url(), QStringLiteral("https://mirror.test/geoip.dat"));
    EXPECT_TRUE(waitUntil([&] { return geoip.reads() > reads; }, 10s)) << "its own address rebuilds the row";
    EXPECT_EQ(model->row(1).url(), GeoXUrl{}.geosite);
    EXPECT_EQ(core.requests().size(), sent);
}

}  // namespace resources_page_test
