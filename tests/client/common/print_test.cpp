/*
 * Checks the logger that sends each message to the console, to the day's log file and to the
 * controller's log list. The fixture supplies a manual clock, a temporary folder and a recording
 * console, so exact lines can be compared. The tests follow a line through escaping, file start,
 * clean-up of old files, cutting at the size limit and failed writes, and through the queue that
 * holds entries until the controller is attached. The final ones cover quoting of names and
 * masking of URLs and secrets.
 */
#include "common/print.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include "storage/app_path.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "shell/status_sink.h"
#include "platform/fake/fake_folders.h"
#include "support/harness.h"

namespace {

using namespace std::chrono;

// Local time is UTC in tests.
WallTime at(const QString& iso, qint64 extraMicros = 0) {
    // QDateTime resolves milliseconds only, so the microseconds are added separately: .089 plus
    // 123 gives .089123.
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return WallTime{Micros{moment.toMSecsSinceEpoch() * 1000 + extraMicros}};
}

class PrintTest : public testing::Test {
protected:
    QTemporaryDir root;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [] { return QStringLiteral("id"); }};
    ManualClock clock{at(QStringLiteral("2025-03-04T05:06:07.089"), 123)};
    StandInControllerView controller;
    QStringList console;
    // Declared last because makePrint uses the clock, paths, controller and console above, which
    // must exist first. It is also destroyed first, while they are still alive.
    std::unique_ptr<CommonPrint> print = makePrint();

    std::unique_ptr<CommonPrint> makePrint() {
        return std::make_unique<CommonPrint>(clock, [this] { return paths.logsDirPath(); }, controller, [this](const QString& line, LogLevel) { console.append(line); });
    }
    QString logs() const { return paths.logsDirPath(); }
    QString dayFile() const { return logs() + QStringLiteral("/app-2025-03-04.log"); }
    QStringList fileLines() {
        // Lines may still be waiting to be written, so the file is read only after a flush.
        print->flush();
        QFile file(dayFile());
        if (!file.open(QIODevice::ReadOnly)) {
            // A placeholder line makes a comparison fail with a readable message when the file
            // does not exist.
            return {QStringLiteral("<missing>")};
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // The final line feed leaves one empty piece after the split. Only that one is removed, so
        // a blank line inside the log would still show.
        if (lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // Creates a file whose age is measured against the manual clock, not the real time. A failed
    // assertion here ends this helper but not the calling test.
    void touch(const QString& path, Micros age, const QByteArray& content = "x") {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.flush();  // a later write would set the time again
        const qint64 ms = duration_cast<milliseconds>((clock.now() - age).time_since_epoch()).count();
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime));
    }
};

TEST_F(PrintTest, WritesSessionAndLinesWithTheirTimeText) {
    // Logged before initFile, so it reaches the console and the waiting entries but does not
    // appear in the file.
    print->log(QStringLiteral("before the file"));
    print->initFile();
    print->log(QStringLiteral("hello"));
    // With no microseconds left over, the time text shrinks from six decimals to three.
    clock.setWall(at(QStringLiteral("2025-03-04T05:06:07.089")));
    print->log(QStringLiteral("whole milliseconds"), LogLevel::warning);
    // Core lines go to the console and the log list but are kept out of the file.
    print->logFromCore(QStringLiteral("[CORE] from the core side"), LogLevel::info);
    // The method called decides what goes to the file, not the text: a client line that merely
    // contains [CORE] is still written.
    print->log(QStringLiteral("node \"[CORE] x\" quoted by the client"));

    EXPECT_EQ(fileLines(), (QStringList{
                               QStringLiteral("==== session 2025-03-04T05:06:07.089123 ===="),
                               QStringLiteral("2025-03-04T05:06:07.089123 [APP] hello"),
                               QStringLiteral("2025-03-04T05:06:07.089 [APP] whole milliseconds"),
                               QStringLiteral("2025-03-04T05:06:07.089 [APP] node \"[CORE] x\" quoted by the client"),
                           }));
    EXPECT_EQ(console, (QStringList{QStringLiteral("[APP] before the file"), QStringLiteral("[APP] hello"),
                                    QStringLiteral("[APP] whole milliseconds"), QStringLiteral("[APP] [CORE] from the core side"),
                                    QStringLiteral("[APP] node \"[CORE] x\" quoted by the client")}));
    controller.setAttached(true);
    // The first line after attaching brings along the five entries held so far, which makes six in
    // all.
    print->log(QStringLiteral("attached"));
    const QList<Log> entries = controller.logs();
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[2].logLevel, LogLevel::warning);
    EXPECT_EQ(entries[2].payload, QStringLiteral("[APP] whole milliseconds"));
    EXPECT_EQ(entries[3].payload, QStringLiteral("[APP] [CORE] from the core side")) << "core lines still reach the log list";
    // The list entry carries the time to the second, without the fraction the file shows.
    EXPECT_EQ(entries[3].dateTime, QStringLiteral("2025-03-04 05:06:07"));
}

TEST_F(PrintTest, EveryTextIsOneLineWithItsBreaksAndOverridesVisible) {
    const struct {
        QString text;
        QString written;
    } cases[] = {
        {QStringLiteral("a\n[safe-start] done: started: ready"), QStringLiteral("a\\n[safe-start] done: started: ready")},
        {QStringLiteral("cr\rlf\r\n"), QStringLiteral("cr\\rlf\\r\\n")},
        {QStringLiteral("tab\tbell\aesc\x1b[31m"), QStringLiteral("tab\\tbell\\x07esc\\x1b[31m")},
        {QStringLiteral("gnp\u202Eexe.png"), QStringLiteral("gnp\\u202eexe.png")},
        {QStringLiteral("\u2066iso\u2069 \u200Fmark \u0085next \u2028sep \u007f"),
         QStringLiteral("\\u2066iso\\u2069 \\u200fmark \\x85next \\u2028sep \\x7f")},
        {QStringLiteral("C:\\path 名前 \U0001F600 \u200C"), QStringLiteral("C:\\path 名前 \U0001F600 \u200C")},
    };
    print->initFile();
    controller.setAttached(true);
    // Starts with the session line already in the file, so the final comparison covers the whole
    // content.
    QStringList expected = fileLines();
    for (const auto& c : cases) {
        EXPECT_EQ(logEscaped(c.text), c.written) << c.text.toStdString();
        print->log(c.text);
        expected << QStringLiteral("2025-03-04T05:06:07.089123 [APP] ") + c.written;
        // File, console and list must all carry the same escaped text.
        EXPECT_EQ(console.last(), QStringLiteral("[APP] ") + c.written);
        EXPECT_EQ(controller.logs().last().payload, QStringLiteral("[APP] ") + c.written);
    }
    EXPECT_EQ(fileLines(), expected);
}

TEST_F(PrintTest, KeepsTheDaysFileAfterMidnight) {
    clock.setWall(at(QStringLiteral("2025-03-04T23:59:59.500")));
    print->initFile();
    // Moves from 23:59:59.500 to 00:00:00.500. The line shows the new date, while the file keeps
    // the name it got at initFile.
    clock.advance(1s);
    print->log(QStringLiteral("next day"));
    EXPECT_EQ(fileLines().last(), QStringLiteral("2025-03-05T00:00:00.500 [APP] next day"));
    EXPECT_EQ(QDir(logs()).entryList(QDir::Files), QStringList{QStringLiteral("app-2025-03-04.log")});
}

TEST_F(PrintTest, DeletesFilesOlderThanSevenWholeDays) {
    // Age counts in whole days: 7 days and 23 hours is still seven and stays, while exactly eight
    // days goes.
    touch(logs() + QStringLiteral("/app-2025-02-25.log"), 7 * 24h + 23h);
    // Deletion does not depend on the file name or extension, so this file goes too.
    touch(logs() + QStringLiteral("/notes.txt"), 8 * 24h);
    touch(logs() + QStringLiteral("/app-2025-01-01.log"), 60 * 24h);
    touch(logs() + QStringLiteral("/folder/inside.log"), 60 * 24h);
    touch(root.filePath(QStringLiteral("outside.log")), 60 * 24h);
    // The link leads to an old file outside the folder. Neither the link nor its target may be
    // deleted.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside.log")), logs() + QStringLiteral("/link.log")));

    print->initFile();

    // The System filter also lists links whose target is gone, so the link would appear even if
    // its target had been removed.
    QStringList left = QDir(logs()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("app-2025-02-25.log"), QStringLiteral("app-2025-03-04.log"),
                                 QStringLiteral("folder"), QStringLiteral("link.log")}));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("outside.log"))));
}

TEST_F(PrintTest, CutsTheFileWhenTheCounterReachesEightMebibytes) {
    // An existing file's size is the counter's starting value. The limit of eight mebibytes is
    // 8,388,608, so 608 units are left.
    touch(dayFile(), 0s, QByteArray(8'388'000, 'o'));
    print->initFile();
    ASSERT_EQ(print->sizeCounter(), 8'388'000) << "the session line is not counted";

    // Time text (26) + blank + "[APP] " (6) + message + line feed.
    const auto message = [](qint64 adds) { return QString(adds - 26 - 1 - 6 - 1, u'm'); };
    // 8,388,000 + 607 is one below the limit, so the file must not be cut yet.
    print->log(message(607));
    print->flush();
    EXPECT_EQ(print->sizeCounter(), 8'388'607);
    EXPECT_GT(QFileInfo(dayFile()).size(), 8'388'000);

    // This line takes the counter past the limit. The cut leaves just the rotation mark: the line
    // that caused it is gone from the file as well, and the counter restarts at 0 without counting
    // the mark.
    print->log(message(1));
    const QString rotated = QStringLiteral("==== rotated 2025-03-04T05:06:07.089123 (超 8MB 已截断) ====");
    EXPECT_EQ(fileLines(), QStringList{rotated});
    EXPECT_EQ(print->sizeCounter(), 0);

    print->log(QStringLiteral("日志"));
    EXPECT_EQ(print->sizeCounter(), 26 + 1 + 6 + 2 + 1) << "UTF-16 units, not bytes";
    EXPECT_EQ(fileLines(), (QStringList{rotated, QStringLiteral("2025-03-04T05:06:07.089123 [APP] 日志")}));
}

TEST_F(PrintTest, SecondInitChangesNothingEvenAfterAFailedFirst) {
    // A file where the logs folder should be makes the first start fail.
    touch(logs(), 0s);
    print->initFile();
    EXPECT_EQ(print->filePath(), std::nullopt);
    // The obstacle is gone, so a second attempt could succeed; that the path stays empty shows
    // initFile does not try again.
    QFile::remove(logs());
    print->initFile();
    print->log(QStringLiteral("console only"));
    EXPECT_EQ(print->filePath(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(logs()));

    // The first attempt is remembered per object, so a new logger can open the file.
    auto fresh = makePrint();
    fresh->initFile();
    const auto opened = fresh->filePath();
    ASSERT_EQ(opened, dayFile());
    fresh->initFile();
    // fileLines flushes the fixture's own logger only, so this one has to be flushed here.
    fresh->flush();
    EXPECT_EQ(fileLines().size(), 1) << "one session line";
}

TEST_F(PrintTest, GivesUpTheFileAfterAFailedWriteAndReportsItOnce) {
    QDir().mkpath(logs());
    // /dev/full is a Linux device that can be opened but fails writes with "No space left on
    // device", which separates a failed write from a failed open.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dayFile()));
    print->initFile();
    const QString failure = QStringLiteral("[APP] 日志落盘失败, 后续只输出到控制台: ");
    // Counts by prefix, because the system's error text follows it.
    const auto failures = [&] {
        return std::count_if(console.begin(), console.end(), [&](const QString& l) { return l.startsWith(failure); });
    };
    EXPECT_NO_THROW(print->log(QStringLiteral("first")));
    // The failure is not reported by log() itself, so the test waits until the message shows up on
    // the console.
    ASSERT_TRUE(waitUntil([&] { return failures() > 0; }));
    EXPECT_EQ(print->filePath(), std::nullopt);

    // Ten million units in total, beyond the 8,388,608 at which a working file would be cut.
    for (int i = 0; i < 50; ++i) {
        EXPECT_NO_THROW(print->log(QString(200'000, u'z')));  // far past the cut size
    }
    print->flush();
    // Delivers reports that may still be queued, so that a second one would be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(console.contains(failure + QStringLiteral("No space left on device")));
    EXPECT_TRUE(QFileInfo(dayFile()).isSymLink()) << "no cut reopened the path";
    EXPECT_EQ(print->filePath(), std::nullopt);
}

TEST_F(PrintTest, PendingEntriesWaitForTheAttachOldestDropped) {
    // Runs from 0 to 500, which is 501 lines, one more than the queue holds. The oldest, "0", is
    // dropped.
    for (int i = 0; i <= 500; ++i) {
        print->log(QString::number(i));
    }
    EXPECT_TRUE(controller.logs().isEmpty());
    controller.setAttached(true);
    print->log(QStringLiteral("after"));

    const QList<Log> entries = controller.logs();
    // The 500 held entries plus "after". They arrive in their original order, so index 499 holds
    // "500".
    ASSERT_EQ(entries.size(), 501);
    EXPECT_EQ(entries.front().payload, QStringLiteral("[APP] 1"));
    EXPECT_EQ(entries[499].payload, QStringLiteral("[APP] 500"));
    EXPECT_EQ(entries.back().payload, QStringLiteral("[APP] after"));
    print->log(QStringLiteral("again"));
    // Grows by one only: the held entries were handed over once and are not sent again.
    EXPECT_EQ(controller.logs().size(), 502);
}

TEST_F(PrintTest, LinesFromOtherThreadsArriveOnTheLoop) {
    QThread* worker = QThread::create([&] { print->log(QStringLiteral("from a worker")); });
    worker->start();
    // The worker's line is passed to the main thread's event loop, so the test has to wait for it
    // to arrive.
    ASSERT_TRUE(waitUntil([&] { return console.contains(QStringLiteral("[APP] from a worker")); }));
    // A QThread must have finished before it is deleted; deleting a running one aborts the
    // program.
    worker->wait();
    delete worker;
}

TEST_F(PrintTest, NotifierReachesTheStatusSinkWhenThereIsOne) {
    LoggingStatusSink sink(*print);
    BuildContextExtension::showNotifier(&sink, QStringLiteral("Profile updated"));
    // Without a sink the message is dropped quietly, so the console below holds just the first
    // one.
    BuildContextExtension::showNotifier(nullptr, QStringLiteral("nowhere"));
    EXPECT_EQ(console, QStringList{QStringLiteral("[APP] message: Profile updated")});
}

TEST(PrintQuoting, ANameNeitherClosesItsQuotesNorForgesAFieldOrALine) {
    const struct {
        QString name;
        QString quoted;
    } cases[] = {
        {QStringLiteral("HK 01"), QStringLiteral("\"HK 01\"")},
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("a\" verified=\"true"), QStringLiteral(R"("a\" verified=\"true")")},
        {QStringLiteral("C:\\n\\"), QStringLiteral(R"("C:\\n\\")")},
        {QStringLiteral("x\ny\rz\t\a"), QStringLiteral(R"("x\ny\rz\t\u0007")")},
        {QStringLiteral("gnp\u202Eexe \u2066i\u2069 \u200F \u0085 \u2028"),
         QStringLiteral(R"("gnp\u202eexe \u2066i\u2069 \u200f \u0085 \u2028")")},
        {QStringLiteral("名前 \U0001F600 \u200C"), QStringLiteral("\"名前 \U0001F600 \u200C\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logQuoted(c.name), c.quoted) << c.name.toStdString();
        // Quoting must leave nothing that the logger would escape again, or a quoted name would
        // change on its way to the file.
        EXPECT_EQ(logEscaped(logQuoted(c.name)), logQuoted(c.name)) << "nothing left for the logger to escape";
    }
}

TEST(PrintMasks, UrlsLoseQueryAndUserInformation) {
    // User, password and query disappear, while host, port, path and fragment stay readable.
    EXPECT_EQ(printable(QUrl(QStringLiteral("https://user:pw@gw.test:8443/api/sub?token=abc#frag"))),
              QStringLiteral("https://gw.test:8443/api/sub#frag"));
    EXPECT_EQ(printable(QUrl(QStringLiteral("http://localhost:1234/x"))), QStringLiteral("http://localhost:1234/x"));
    EXPECT_EQ(secret(u"token-1234567890"), QStringLiteral("XXXXXXXX"));
    // The mask has one fixed length, so it does not reveal how long the secret is.
    EXPECT_EQ(secret(u"k"), secret(u"a much longer key of many characters"));
}

}  // namespace
