// The log page's state over the global log list: level keywords and the query, one update per
// 300 ms for a burst, separate pages with their own state, the level colours, and the export to
// a file the user picks (saved, cancelled, failed, empty).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QColor>
#include <QtTest/QAbstractItemModelTester>

#include <memory>

#include "controller/logs_controller_ext.h"
#include "controller/safe_run.h"
#include "pages/logs/logs_view_model.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "support/picker_rig.h"
#include "support/recording_log_sink.h"
#include "theme/color.h"
#include "traffic_fixtures.h"

namespace {

using namespace std::chrono_literals;
using namespace traffic_fixtures;

// Tests add entries to one shared list, move the manual clock by hand and read the page's rows
// back. Dialogs and files go through the picker rig, notices and warnings are recorded, so an
// export can be followed from its question to its outcome. Members are built in declaration order,
// which is why the clock, cells and rig stand before the state, runner and controller that take
// them.
class LogsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.dialogs.navigator = true;
        global.attachShell(&files.dialogs, &files.texts);
        global.setNotifierSink([this](const QString& text) { notices << text; });
    }
    // Builds a page on the fixture's services, so two open pages share one list and clock but hold
    // separate view state. The pages live as locals of a test and are gone before the fixture they
    // refer to.
    std::unique_ptr<LogsViewModel> open() {
        auto page = std::make_unique<LogsViewModel>(LogsViewModel::Services{
            .cells = cells,
            .texts = files.texts,
            .clock = clock,
            .runner = runner,
            .logs = logs,
            .global = global,
            .afterFrame = [] { return frameAtOnce(); },
        });
        // The counter is shared by all pages opened in a test: one round of updates with two pages
        // open adds 2.
        QObject::connect(page.get(), &LogsViewModel::shownChanged, [this] { ++updates; });
        return page;
    }
    // A core entry, as the core container adds it: every watcher is told.
    void coreLog(LogLevel level, const QString& payload) { cells.notifier(logsProvider).addLog(entry(level, payload)); }
    static QStringList payloads(LogsViewModel& page) {
        QStringList out;
        for (const Log& log : page.rows()->rows()) {
            out << log.payload;
        }
        return out;
    }
    // Asks for a temporary path just to take its directory; the export tests look there for
    // leftovers.
    QString temporaryFolder() { return QFileInfo(files.paths.tempFilePath()).path(); }

    ManualClock clock{NOW};
    ProviderContainer cells;
    PickerRig files;
    // The inner coroutine lambda is gone once the outer call returns. It captures nothing, so the
    // task it leaves behind does not depend on it.
    GlobalState global{clock, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }};
    RecordingLogSink logSink;
    SafeRunner runner{global, cells, clock, logSink};
    LogsControllerExt logs{cells, files.paths, files.picker, clock};
    QStringList notices;
    int updates = 0;
};

// Keywords must all match, and an entry has a single level, so "error" with "info" shows nothing.
// The query looks at the payload and at the level name, ignoring case: "WARN" finds "slow" through
// its level. It is not trimmed, so " tick" misses "tick".
TEST_F(LogsPageTest, LevelKeywordsAndTheQueryFilter) {
    coreLog(LogLevel::error, QStringLiteral("dial failed"));
    coreLog(LogLevel::info, QStringLiteral("[APP] a WARNing about it"));
    coreLog(LogLevel::warning, QStringLiteral("slow"));
    coreLog(LogLevel::debug, QStringLiteral("tick"));
    auto page = open();
    // Checks the model's signals against its contents while the filters below add and remove rows,
    // and aborts on the first mismatch.
    QAbstractItemModelTester tester(page->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(page->rows()->rowCount(), 4);

    const struct {
        QStringList keywords;
        QString query;
        QStringList shown;
    } cases[] = {
        {{"error"}, "", {"dial failed"}},
        {{"error", "info"}, "", {}},
        {{}, "WARN", {"[APP] a WARNing about it", "slow"}},
        {{"warning"}, "WARN", {"slow"}},
        {{}, " tick", {}},
        {{}, "", {"dial failed", "[APP] a WARNing about it", "slow", "tick"}},
    };
    // The same page runs through all cases, so both filters are set each time to replace what the
    // last case left. The final case clears them and must bring back all four rows.
    for (const auto& c : cases) {
        page->setKeywords(c.keywords);
        page->search(c.query);
        EXPECT_EQ(payloads(*page), c.shown) << c.keywords.join(u',').toStdString() << " / " << c.query.toStdString();
    }
    EXPECT_FALSE(page->empty());
    // The list still has four entries, but none is silent: empty() speaks of the filtered rows,
    // not of the list.
    page->setKeywords({QStringLiteral("silent")});
    EXPECT_TRUE(page->empty());
}

TEST_F(LogsPageTest, ABurstGivesOneUpdateAndEachPageKeepsItsOwnState) {
    auto rail = open();
    auto pushed = open();
    EXPECT_TRUE(rail->empty());
    // The entries fall at 0, 2, up to 98 ms, and the loop leaves the clock at 100 ms.
    for (int i = 0; i < 50; ++i) {
        coreLog(LogLevel::info, QString::number(i));
        clock.advance(2ms);
    }
    // This reaches 299 ms after the first entry, and the next step 300. The wait therefore runs
    // from the first entry of a burst; if later entries restarted it, the update would come at 398
    // ms.
    clock.advance(199ms);
    EXPECT_EQ(updates, 0);
    clock.advance(1ms);
    // One update each: the rail's page and the pushed one both follow the burst.
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(rail->rows()->rowCount(), 50);
    EXPECT_EQ(pushed->rows()->rowCount(), 50);
    coreLog(LogLevel::warning, QStringLiteral("late"));
    clock.advance(300ms);
    EXPECT_EQ(payloads(*rail).last(), QStringLiteral("late"));
    EXPECT_EQ(payloads(*pushed).last(), QStringLiteral("late"));

    // All three settings are changed on one page, and the other must still hold its defaults.
    rail->setKeywords({QStringLiteral("info")});
    rail->search(QStringLiteral("4"));
    rail->setAutoScrollToEnd(false);
    EXPECT_EQ(pushed->state().keywords, std::vector<QString>{});
    EXPECT_EQ(pushed->state().query, QString());
    EXPECT_TRUE(pushed->state().autoScrollToEnd);
}

// An entry added without a notification starts no update, however long the clock runs. A page
// reads the whole list when it opens and again at each update, so the silent line shows up in
// either case, in its place before the core line.
TEST_F(LogsPageTest, TheClientsOwnLinesComeWithTheNextUpdateAndWithAPageOpenedLater) {
    auto page = open();
    // The logger's lines join the list in place, telling nobody.
    logs.addLog(entry(LogLevel::info, QStringLiteral("[APP] own line")));
    clock.advance(300ms);
    EXPECT_TRUE(page->empty());
    EXPECT_EQ(payloads(*open()), QStringList{"[APP] own line"});
    coreLog(LogLevel::debug, QStringLiteral("core line"));
    clock.advance(300ms);
    EXPECT_EQ(payloads(*page), (QStringList{"[APP] own line", "core line"}));
}

// Entries go in by level order, so row numbers stand for levels. The page opens afterwards and has
// its rows at once, with no clock step.
TEST_F(LogsPageTest, LevelColours) {
    for (const auto level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::silent}) {
        cells.notifier(logsProvider).addLog(entry(level, QStringLiteral("x")));
    }
    auto page = open();
    const auto colour = [&](int row) { return page->rows()->data(page->rows()->index(row), LogListModel::LevelColorRole); };
    EXPECT_EQ(colour(0).value<QColor>(), QColor(0xBD, 0xBD, 0xBD));
    EXPECT_FALSE(colour(1).isValid());  // the normal text colour
    EXPECT_EQ(colour(2).value<QColor>(), darken(QColor(0xFF, 0xAB, 0x40), 10));
    EXPECT_EQ(colour(3).value<QColor>(), QColor(0xFF, 0x52, 0x52));
    EXPECT_EQ(colour(4).value<QColor>(), QColor(0x61, 0x61, 0x61));
    const QStringList names{"debug", "info", "warning", "error", "silent"};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(page->rows()->data(page->rows()->index(row), LogListModel::LevelNameRole).toString(), names[row]);
    }
}

TEST_F(LogsPageTest, ExportWritesTheEntriesPresentAtItsStartThenSaysSo) {
    coreLog(LogLevel::info, QStringLiteral("[APP] started"));
    coreLog(LogLevel::error, QStringLiteral("<b>x</b>"));
    auto page = open();
    const QString chosen = files.root.filePath(QStringLiteral("exported.log"));
    files.dialogs.answers.push_back(chosen);
    // The entry added after this launch must be missing from the file, so the export has taken its
    // entries by the time the launch returns.
    auto exporting = launchTask(page->handleExport());
    coreLog(LogLevel::info, QStringLiteral("too late"));
    ASSERT_TRUE(waitUntil([&] { return exporting.finished(); }));

    ASSERT_EQ(files.dialogs.asked.size(), 1);
    EXPECT_EQ(files.dialogs.asked.front(),
              QStringLiteral("save ") + files.folders.downloads + QStringLiteral(" VemraClient_2026-12-13.log"));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Entries are joined by a line break with none after the last, and markup in a payload is
    // written as it is.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("Log(logLevel: LogLevel.info, payload: [APP] started, dateTime: 2026-12-13 09:05:00)\n"
                             "Log(logLevel: LogLevel.error, payload: <b>x</b>, dateTime: 2026-12-13 09:05:00)"));
    ASSERT_EQ(files.dialogs.messages.size(), 1u);
    EXPECT_EQ(files.dialogs.messages.front().title, QStringLiteral("tip"));
    EXPECT_EQ(files.dialogs.messages.front().message, QStringLiteral("Export Success"));
}

// No answer is queued, which the rig treats as a cancelled dialog.
TEST_F(LogsPageTest, ACancelShowsNothingAndLeavesNoTemporaryFile) {
    coreLog(LogLevel::info, QStringLiteral("one"));
    auto page = open();
    // This asserts that the task finished, not that it saved: the failing export below passes the
    // same check.
    ASSERT_TRUE(runTask(page->handleExport()));
    EXPECT_EQ(files.dialogs.asked.size(), 1);
    EXPECT_TRUE(files.dialogs.messages.empty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(QDir(temporaryFolder()).entryList({QStringLiteral("temp*")}, QDir::Files).isEmpty());
}

TEST_F(LogsPageTest, AnUnwritableTargetIsANoticeAndAWarningWithoutSuccess) {
    coreLog(LogLevel::info, QStringLiteral("one"));
    QFile plain(files.root.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Under a file, so no user (root included) can write there.
    files.dialogs.answers.push_back(files.root.filePath(QStringLiteral("plain/exported.log")));
    auto page = open();
    ASSERT_TRUE(runTask(page->handleExport()));
    ASSERT_EQ(notices.size(), 1);
    // The wording of the error is left open here, but the warning further down must contain the
    // same text as the notice.
    EXPECT_FALSE(notices.front().isEmpty());
    EXPECT_TRUE(files.dialogs.messages.empty());
    ASSERT_EQ(logSink.warnings.size(), 1);
    EXPECT_EQ(logSink.warnings.front(), QStringLiteral("Export logs ===> ") + notices.front() + QStringLiteral(", "));
    EXPECT_TRUE(QDir(temporaryFolder()).entryList({QStringLiteral("temp*")}, QDir::Files).isEmpty());
}

// An empty list is still exported: the user is asked, a file of zero bytes is created and the
// success message appears.
TEST_F(LogsPageTest, NoEntriesExportAnEmptyFile) {
    auto page = open();
    EXPECT_TRUE(page->empty());
    const QString chosen = files.root.filePath(QStringLiteral("empty.log"));
    files.dialogs.answers.push_back(chosen);
    ASSERT_TRUE(runTask(page->handleExport()));
    EXPECT_TRUE(QFileInfo::exists(chosen));
    EXPECT_EQ(QFileInfo(chosen).size(), 0);
    EXPECT_EQ(files.dialogs.messages.size(), 1u);
}

}  // namespace
