#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include <signal.h>

#include "app/app_context.h"
#include "support/harness.h"
#include "support/test_core/test_core.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A loaded machine starts a Qt Quick client, its core and the first pass slowly.
constexpr auto START_DEADLINE = 120s;

// What the core needs in its home folder; the test core reads none of it.
const char* const ASSETS[] = {"data/GEOIP.metadb",    "data/GEOIP.dat",
                              "data/GEOSITE.dat",     "data/ASN.mmdb",
                              "ruleset/refilter_domains.lst", "ruleset/refilter_ipsum.lst"};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool copyExecutable(const QString& from, const QString& to) {
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

// Everything the client's logger has written to its files of the support folder so far.
QString clientLog(const QString& support) {
    QString text;
    const QDir logs(support + QStringLiteral("/logs"));
    for (const QFileInfo& info : logs.entryInfoList({QStringLiteral("app-*.log")}, QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

// One request on the test core's control port (named in the control file it writes beside its
// scenario); null without an answer.
Json askCore(const QString& controlFile, const Json& request) {
    QFile file(controlFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    const Json info = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!info.is_object() || !info.contains("port")) {
        return nullptr;
    }
    QTcpSocket control;
    control.setProxy(QNetworkProxy::NoProxy);
    control.connectToHost(QHostAddress::LocalHost, info["port"].get<quint16>());
    if (!waitUntil([&] { return control.state() == QAbstractSocket::ConnectedState; }, 10s)) {
        return nullptr;
    }
    control.write(QByteArray::fromStdString(request.dump()) + '\n');
    if (!waitUntil([&] { return control.canReadLine(); }, 10s)) {
        return nullptr;
    }
    const Json reply = Json::parse(control.readLine().toStdString(), nullptr, false);
    return reply.is_object() ? reply : Json(nullptr);
}

// A client's own world: a folder with the program and the test core beside it as its core,
// stand-in assets, and a home and XDG folders inside a temporary folder, so nothing of the
// user's is read or touched. The desktop session bus is left out for the same reason.
class ClientFolder {
public:
    // Prepares the folder with `program` copied in as `name`; fails the test when it cannot.
    void prepare(const QString& program, const QString& name) {
        ASSERT_TRUE(_root.isValid());
        const QString bin = _root.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        _program = bin + u'/' + name;
        ASSERT_TRUE(copyExecutable(program, _program));
        ASSERT_TRUE(copyExecutable(TestCore::programPath(), bin + QStringLiteral("/VemraClientCore")));
        for (const char* asset : ASSETS) {
            const QString relative = QString::fromLatin1(AppContext::ASSETS_FOLDER) + u'/' + QString::fromLatin1(asset);
            ASSERT_TRUE(writeFile(QDir(bin).filePath(relative), QByteArray("stand-in ") + asset));
        }
        scenario = _root.filePath(QStringLiteral("scenario.json"));
        ASSERT_TRUE(writeFile(scenario, "{}"));

        _env = QProcessEnvironment::systemEnvironment();
        _env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        _env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _env.insert(QStringLiteral("HOME"), _root.filePath(QStringLiteral("home")));
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = _root.filePath(QString::fromLatin1(name).toLower());
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            _env.insert(QString::fromLatin1(name), folder);
        }
        // The client hands its environment to the core it starts.
        _env.insert(QStringLiteral("VEMRA_TEST_CORE_SCENARIO"), scenario);
        support = _root.filePath(QStringLiteral("xdg_data_home/VemraVPN/Vemra VPN"));
    }

    // Starts the program on this folder; fails the test when it does not start.
    void start(QProcess& process, const QStringList& arguments = {}) const {
        process.setProcessEnvironment(_env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(_program, arguments);
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
    }

    // Starts the program and waits until it has attached; fails the test with its log and output
    // when it ends or the deadline passes first.
    void startAttached(QProcess& process) const {
        ASSERT_NO_FATAL_FAILURE(start(process));
        const bool attached = waitUntil(
            [&] {
                return process.state() == QProcess::NotRunning || clientLog(support).contains(QStringLiteral("attach._init done"));
            },
            START_DEADLINE);
        const QString log = clientLog(support);
        ASSERT_TRUE(attached && log.contains(QStringLiteral("attach._init done")))
            << "client " << (process.state() == QProcess::NotRunning ? "ended" : "running") << "\n--- log\n"
            << log.toStdString() << "\n--- output\n"
            << process.readAll().toStdString();
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(QDir(support).filePath(relative)); }

    QString scenario;
    QString support;

private:
    QTemporaryDir _root;
    QString _program;
    QProcessEnvironment _env;
};

// The files of the logs folder, by name, with their bytes.
std::map<QString, QByteArray> logFiles(const QString& support) {
    std::map<QString, QByteArray> files;
    const QDir logs(support + QStringLiteral("/logs"));
    for (const QFileInfo& info : logs.entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        files[info.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    return files;
}

// Waits for a process that was told to end; answers whether it ended by itself with code 0.
bool endedCleanly(QProcess& process) {
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(ClientStart, TheClientStartsItsCoreAndAttaches) {
    ClientFolder folder;
    ASSERT_NO_FATAL_FAILURE(folder.prepare(QStringLiteral(VEMRA_CLIENT_PATH), QStringLiteral("VemraClient")));
    QProcess client;
    ASSERT_NO_FATAL_FAILURE(folder.startAttached(client));
    const QString log = clientLog(folder.support);
    // The steps ran in order on the way.
    const qsizetype connect = log.indexOf(QStringLiteral("attach._init: connect core"));
    const qsizetype init = log.indexOf(QStringLiteral("attach._init: init core"));
    EXPECT_GE(connect, 0);
    EXPECT_GT(init, connect);

    // The core the client started is the test core beside it, connected and initialised by it.
    const Json state = askCore(folder.scenario + QStringLiteral(".ctl"), {{"cmd", "state"}});
    ASSERT_TRUE(state.is_object()) << "no answer from the client's core";
    EXPECT_EQ(state["state"].value("initialised", false), true) << state.dump();

    client.kill();
    EXPECT_TRUE(client.waitForFinished(30000));
}

// Both clean ends close the database on the way out: SIGTERM (the quiet exit) and the exit
// sequence of the tray's exit item (in the client probe, told through standard input). Closing
// the last connection checkpoints the write-ahead log and removes it and its shared-memory file.
TEST(ClientExit, ACleanExitClosesTheDatabase) {
    struct Case {
        const char* what;
        QString program;
        QString name;
        std::function<void(QProcess&)> end;
        QString begin;  // the exit's first log line
    };
    const Case cases[] = {
        {"SIGTERM", QStringLiteral(VEMRA_CLIENT_PATH), QStringLiteral("VemraClient"), [](QProcess& p) { p.terminate(); },
         QStringLiteral("[exit] begin (quiet=true")},
        {"exit sequence", QStringLiteral(VEMRA_CLIENT_PROBE_PATH), QStringLiteral("vemra_client_probe"),
         [](QProcess& p) { p.write("exit\n"); }, QStringLiteral("[exit] begin (quiet=false")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientFolder folder;
        ASSERT_NO_FATAL_FAILURE(folder.prepare(c.program, c.name));
        QProcess client;
        ASSERT_NO_FATAL_FAILURE(folder.startAttached(client));
        ASSERT_TRUE(folder.exists(QStringLiteral("database.sqlite-wal")));  // open, in WAL mode
        ASSERT_TRUE(folder.exists(QStringLiteral("database.sqlite-shm")));

        c.end(client);
        EXPECT_TRUE(endedCleanly(client)) << client.readAll().toStdString();
        const QString log = clientLog(folder.support);
        EXPECT_TRUE(log.contains(c.begin)) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("[exit] cleanup done"))) << log.toStdString();
        EXPECT_TRUE(folder.exists(QStringLiteral("database.sqlite")));
        EXPECT_FALSE(folder.exists(QStringLiteral("database.sqlite-wal")));
        EXPECT_FALSE(folder.exists(QStringLiteral("database.sqlite-shm")));
    }
}

// A second start hands its link to the running client and ends before it opens a log file: the
// first client's log stays byte for byte as it was. The first is stopped meanwhile, so only the
// second could have written.
TEST(ClientExit, ASecondStartLeavesTheRunningClientsLogAlone) {
    ClientFolder folder;
    ASSERT_NO_FATAL_FAILURE(folder.prepare(QStringLiteral(VEMRA_CLIENT_PATH), QStringLiteral("VemraClient")));
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(folder.startAttached(first));
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);
    const auto before = logFiles(folder.support);
    ASSERT_EQ(before.size(), 1u);

    QProcess second;
    ASSERT_NO_FATAL_FAILURE(folder.start(second, {QStringLiteral("clash://install-config?url=http%3A%2F%2F127.0.0.1%3A9%2Fp")}));
    EXPECT_TRUE(endedCleanly(second)) << second.readAll().toStdString();
    EXPECT_EQ(logFiles(folder.support), before);

    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    first.kill();
    EXPECT_TRUE(first.waitForFinished(30000));
}

}  // namespace
