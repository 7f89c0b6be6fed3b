// The built client started as a whole, the way scripts/run starts it: the launcher installs it
// in a fresh run folder beside the test core, serves the test back end in a process of its own
// and runs the client in a world of its own. One launch, on xcb, walked step by step; one more
// ended by SIGTERM while a worker is busy with a large subscription.

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <optional>

#include <sys/types.h>

#include "support/harness.h"
#include "support/xcb_child.h"

namespace {

using namespace std::chrono_literals;

// A loaded machine starts a Qt Quick client, its core and the back end slowly.
constexpr auto START_DEADLINE = 120s;
// How long the window gets to come to rest before its picture is taken anyway.
constexpr auto SETTLE_LIMIT = 5s;
// How soon the client must take up SIGTERM, whatever its workers are doing.
constexpr qint64 SIGTERM_ANSWER_MS = 2000;
// CPU time (clock ticks) a pool worker spends on the downloaded subscription before it counts as busy.
constexpr qint64 BUSY_WORKER_TICKS = 50;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMRA_TEST_SANITIZED
#endif
#endif
// The subscription's size: an optimised client reads 6 MiB well within those ticks, so it gets
// more to read.
#ifdef VEMRA_TEST_SANITIZED
constexpr qint64 LARGE_SUBSCRIPTION_BYTES = 6 * 1024 * 1024;
#else
constexpr qint64 LARGE_SUBSCRIPTION_BYTES = 24 * 1024 * 1024;
#endif

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every file below `root` with its bytes: what the run must leave as it was.
std::map<QString, QByteArray> snapshot(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    return files;
}

// The lines of `log` from "[APP] " on, for comparing in order.
qsizetype findFrom(const QString& log, const QString& line, qsizetype from) {
    return log.indexOf(line, from);
}

// The process `parent` started as `name`; none while there is none.
std::optional<qint64> childNamed(qint64 parent, const QString& name) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || readText(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() != name) {
            continue;
        }
        const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(pid));
        const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent) {
            return pid;
        }
    }
    return std::nullopt;
}

// The CPU time (clock ticks) of each thread of the global pool of `pid`, and whether it runs.
struct PoolThread {
    qint64 ticks = 0;
    bool running = false;
};
std::map<QString, PoolThread> poolThreads(qint64 pid) {
    std::map<QString, PoolThread> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readText(tasks + u'/' + tid + QStringLiteral("/comm")).trimmed() != QStringLiteral("Thread (pooled)")) {
            continue;
        }
        const QString stat = readText(tasks + u'/' + tid + QStringLiteral("/stat"));
        // After the name: the state, then utime and stime as the 12th and 13th fields.
        const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 12) {
            threads[tid] = {fields[11].toLongLong() + fields[12].toLongLong(), fields[0] == QStringLiteral("R")};
        }
    }
    return threads;
}

std::optional<nlohmann::json> readJson(const QString& path) {
    const nlohmann::json j = nlohmann::json::parse(readText(path).toStdString(), nullptr, false);
    return j.is_discarded() ? std::nullopt : std::optional(j);
}

// The status of a plain-HTTP GET of `url` through the HTTP proxy on 127.0.0.1:`port`; 0 without
// an answer.
int statusThroughProxy(quint16 port, const QString& url) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(20));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

// Gone, or ended and not yet reaped.
bool processEnded(qint64 pid) {
    const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(u')') + 2).startsWith(u'Z');
}

TEST(ClientStart, TheLauncherRunsTheClientAsANewUserWouldMeetItAndEndsItCleanly) {
    VEMRA_RUN_ON_XCB();
    // The person's own folders, as the launcher's caller has them: nothing in them may change.
    QTemporaryDir outer;
    ASSERT_TRUE(outer.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = outer.filePath(QString::fromLatin1(name).toLower());
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile marker(folder + QStringLiteral("/untouched.txt"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write("the person's own file\n");
        environment.insert(QString::fromLatin1(name), folder);
    }
    environment.insert(QStringLiteral("HOME"), outer.filePath(QStringLiteral("home")));
    QDir().mkpath(outer.filePath(QStringLiteral("home")));
    const auto before = snapshot(outer.path());
    QTemporaryDir runs;

    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.start(QStringLiteral(VEMRA_RUN_PATH), {QStringLiteral("--runs"), runs.path()});
    ASSERT_TRUE(launcher.waitForStarted(30000)) << launcher.errorString().toStdString();

    // It says where the client's log is.
    QString output;
    QString logPath;
    static const QRegularExpression logLine(QStringLiteral("^client log: (.+)$"), QRegularExpression::MultilineOption);
    ASSERT_TRUE(waitUntil(
        [&] {
            output += QString::fromUtf8(launcher.readAllStandardOutput());
            const auto match = logLine.match(output);
            if (match.hasMatch()) {
                logPath = match.captured(1).trimmed();
            }
            return !logPath.isEmpty() || launcher.state() == QProcess::NotRunning;
        },
        START_DEADLINE))
        << output.toStdString() << launcher.readAllStandardError().toStdString();
    ASSERT_FALSE(logPath.isEmpty()) << output.toStdString() << launcher.readAllStandardError().toStdString();
    EXPECT_TRUE(logPath.startsWith(runs.path()));

    // The first start as a new user: a fresh guest, entered, its subscription applied and the
    // connection started by the pending automatic start.
    const QStringList steps = {
        QStringLiteral("[APP] startup: isLoggedIn=false"),
        QStringLiteral("[APP] guest mode: silent provision ok uid="),
        QStringLiteral("[APP] _initApp: begin attach"),
        QStringLiteral("[APP] _initApp: appReady=true, entering home"),
        QStringLiteral("[APP] subscription url acquired: ok(len=22)"),
        QStringLiteral("[APP] [safe-start] consuming pending auto-connect (subscription applied)"),
        QStringLiteral("[APP] [safe-start] done: started: ready"),
        QStringLiteral("[APP] subscription config added/updated"),
    };
    const bool reached =
        waitUntil([&] { return readText(logPath).contains(steps.last()) || launcher.state() == QProcess::NotRunning; },
                  START_DEADLINE);
    QString log = readText(logPath);
    ASSERT_TRUE(reached && log.contains(steps.last())) << log.toStdString();
    qsizetype at = 0;
    for (const QString& step : steps) {
        const qsizetype found = findFrom(log, step, at);
        EXPECT_GE(found, at) << "out of order or missing: " << step.toStdString() << "\n" << log.toStdString();
        at = found < 0 ? at : found;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("guest mode: silent provision ok uid=1000 fresh=true")));

    // The core runs the subscription's three nodes.
    const QString support = QFileInfo(logPath).dir().absoluteFilePath(QStringLiteral(".."));
    const QString config = readText(support + QStringLiteral("/config.yaml"));
    for (const char* node : {"Tokyo 01", "Singapore 02", "Frankfurt 03"}) {
        EXPECT_TRUE(config.contains(QStringLiteral("- name: \"%1\"").arg(QString::fromLatin1(node))))
            << node << "\n" << config.toStdString();
    }

    // Data flows: a page of the back end's own hosts comes through the mixed port, the test
    // core resolving the host.
    const std::optional<nlohmann::json> deployment = readJson(QFileInfo(logPath).dir().absoluteFilePath(
        QStringLiteral("../../../../bin/deployment.json")));
    ASSERT_TRUE(deployment.has_value());
    const QString pageHost = QString::fromStdString((*deployment)["probePageHost"].get<std::string>());
    EXPECT_TRUE(pageHost.startsWith(QStringLiteral("check.run.vemra.test:"))) << pageHost.toStdString();
    static const QRegularExpression mixedPortLine(QStringLiteral("^mixed-port: *(\\d+)"), QRegularExpression::MultilineOption);
    const quint16 mixedPort = quint16(mixedPortLine.match(config).captured(1).toUInt());
    ASSERT_NE(mixedPort, 0) << config.toStdString();
    EXPECT_EQ(statusThroughProxy(mixedPort, QStringLiteral("http://%1/generate_204").arg(pageHost)), 204);

    // The window as the person sees it.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // It settles a few frames after the last line: taken once two grabs half a second apart agree,
    // or after a few seconds, since the connected button's ripple never rests.
    QImage shot;
    QElapsedTimer sinceGrab;
    sinceGrab.start();
    waitUntil(
        [&] {
            if (sinceGrab.elapsed() < 500) {
                return false;
            }
            QImage next = screen->grabWindow(0).toImage();
            const bool settled = !next.isNull() && next == shot;
            shot = std::move(next);
            sinceGrab.restart();
            return settled;
        },
        SETTLE_LIMIT);
    EXPECT_FALSE(shot.isNull());
    if (const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !path.isEmpty()) {
        shot.save(path + QStringLiteral("/client-start.png"));
    }

    // SIGTERM: the client ends its quiet exit, then the back end goes; the code is the client's.
    launcher.terminate();
    ASSERT_TRUE(launcher.waitForFinished(90000));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    log = readText(logPath);
    EXPECT_TRUE(log.contains(QStringLiteral("[exit] begin (quiet=true"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[exit] cleanup done"))) << log.toStdString();
    // Closing the database checkpointed and removed its write-ahead files.
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/database.sqlite")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/database.sqlite-wal")));

    EXPECT_EQ(snapshot(outer.path()), before);
}

TEST(ClientStart, SigtermIsAnsweredAtOnceWhileAWorkerReadsALargeSubscription) {
    // The run of scripts/run, its subscription grown by a long list of items: every
    // whole-subscription pass reads all of it on a worker.
    QFile guest(QStringLiteral(VEMRA_RUN_GUEST_CONFIG));
    ASSERT_TRUE(guest.open(QIODevice::ReadOnly));
    nlohmann::ordered_json configuration = nlohmann::ordered_json::parse(guest.readAll().toStdString());
    configuration["backend"]["routes"]["gateway"]["subscription"]["padToBytes"] = LARGE_SUBSCRIPTION_BYTES;
    QTemporaryDir runs;
    ASSERT_TRUE(runs.isValid());
    const QString configFile = runs.filePath(QStringLiteral("large.json"));
    QFile written(configFile);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(QByteArray::fromStdString(configuration.dump(2)));
    written.close();

    QProcess launcher;
    // A failed step ends the run the way Ctrl+C does, so no back end outlives the test.
    const auto endRun = qScopeGuard([&launcher] {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.terminate();
            launcher.waitForFinished(60000);
        }
    });
    launcher.start(QStringLiteral(VEMRA_RUN_PATH), {QStringLiteral("--runs"), runs.path(), QStringLiteral("--config"), configFile});
    ASSERT_TRUE(launcher.waitForStarted(30000)) << launcher.errorString().toStdString();
    QString output;
    QString logPath;
    static const QRegularExpression logLine(QStringLiteral("^client log: (.+)$"), QRegularExpression::MultilineOption);
    ASSERT_TRUE(waitUntil(
        [&] {
            output += QString::fromUtf8(launcher.readAllStandardOutput());
            const auto match = logLine.match(output);
            if (match.hasMatch()) {
                logPath = match.captured(1).trimmed();
            }
            return !logPath.isEmpty() || launcher.state() == QProcess::NotRunning;
        },
        START_DEADLINE));
    ASSERT_FALSE(logPath.isEmpty()) << output.toStdString() << launcher.readAllStandardError().toStdString();
    std::optional<qint64> client;
    ASSERT_TRUE(waitUntil([&] { return (client = childNamed(launcher.processId(), QStringLiteral("VemraClient"))).has_value(); },
                          START_DEADLINE));

    // Downloaded, and a pool worker running on it for a while.
    ASSERT_TRUE(waitUntil(
        [&] {
            return readText(logPath).contains(QStringLiteral("[APP] subscription url acquired: ok")) || processEnded(*client);
        },
        START_DEADLINE))
        << readText(logPath).toStdString();
    const std::map<QString, PoolThread> downloaded = poolThreads(*client);
    const bool busy = waitUntil(
        [&] {
            for (const auto& [tid, thread] : poolThreads(*client)) {
                const auto before = downloaded.find(tid);
                const qint64 since = before == downloaded.end() ? 0 : before->second.ticks;
                if (thread.running && thread.ticks - since >= BUSY_WORKER_TICKS) {
                    return true;
                }
            }
            return processEnded(*client) || readText(logPath).contains(QStringLiteral("subscription config added/updated"));
        },
        START_DEADLINE);
    ASSERT_TRUE(busy && !processEnded(*client)) << readText(logPath).toStdString();
    ASSERT_FALSE(readText(logPath).contains(QStringLiteral("subscription config added/updated")))
        << "the subscription was read before a worker was seen at it";

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ASSERT_EQ(::kill(pid_t(*client), SIGTERM), 0);
    QString log;
    ASSERT_TRUE(waitUntil([&] { return (log = readText(logPath)).contains(QStringLiteral("[exit] begin (quiet=true")); }, 30s))
        << log.toStdString();
    const qint64 answeredMs = sinceSignal.elapsed();
    ASSERT_TRUE(waitUntil([&] { return processEnded(*client); }, 30s));
    const qint64 endedMs = sinceSignal.elapsed();
    RecordProperty("exitBeganMs", static_cast<int>(answeredMs));
    RecordProperty("processEndedMs", static_cast<int>(endedMs));
    EXPECT_LE(answeredMs, SIGTERM_ANSWER_MS)
        << "the quiet exit began " << answeredMs << " ms after SIGTERM and ended after " << endedMs << " ms";
    log = readText(logPath);
    EXPECT_TRUE(log.contains(QStringLiteral("[exit] cleanup done"))) << log.toStdString();
    // The worker was still at it: the subscription never got as far as its profile.
    EXPECT_FALSE(log.contains(QStringLiteral("subscription config added/updated"))) << log.toStdString();

    // The launcher ends with the client's code, its back end with it.
    ASSERT_TRUE(launcher.waitForFinished(90000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
}

}  // namespace
