#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

// The built client run from a folder of its own, with the test core beside it as its core,
// stand-in assets, and a home and XDG folders inside a temporary folder, so nothing of the
// user's is read or touched. The desktop session bus is left out for the same reason.
TEST(ClientStart, TheClientStartsItsCoreAndAttaches) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(copyExecutable(QStringLiteral(VEMRA_CLIENT_PATH), bin + QStringLiteral("/VemraClient")));
    ASSERT_TRUE(copyExecutable(TestCore::programPath(), bin + QStringLiteral("/VemraClientCore")));
    for (const char* asset : ASSETS) {
        const QString relative = QString::fromLatin1(AppContext::ASSETS_FOLDER) + u'/' + QString::fromLatin1(asset);
        ASSERT_TRUE(writeFile(QDir(bin).filePath(relative), QByteArray("stand-in ") + asset));
    }
    const QString scenario = root.filePath(QStringLiteral("scenario.json"));
    ASSERT_TRUE(writeFile(scenario, "{}"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = root.filePath(QString::fromLatin1(name).toLower());
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), folder);
    }
    // The client hands its environment to the core it starts.
    env.insert(QStringLiteral("VEMRA_TEST_CORE_SCENARIO"), scenario);
    const QString support = root.filePath(QStringLiteral("xdg_data_home/VemraVPN/Vemra VPN"));

    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(bin + QStringLiteral("/VemraClient"), {});
    ASSERT_TRUE(client.waitForStarted(30000)) << client.errorString().toStdString();

    const bool attached = waitUntil(
        [&] {
            return client.state() == QProcess::NotRunning || clientLog(support).contains(QStringLiteral("attach._init done"));
        },
        START_DEADLINE);
    const QString log = clientLog(support);
    EXPECT_TRUE(attached && log.contains(QStringLiteral("attach._init done")))
        << "client " << (client.state() == QProcess::NotRunning ? "ended" : "running") << "\n--- log\n"
        << log.toStdString() << "\n--- output\n"
        << client.readAll().toStdString();
    // The steps ran in order on the way.
    const qsizetype connect = log.indexOf(QStringLiteral("attach._init: connect core"));
    const qsizetype init = log.indexOf(QStringLiteral("attach._init: init core"));
    EXPECT_GE(connect, 0);
    EXPECT_GT(init, connect);

    // The core the client started is the test core beside it, connected and initialised by it.
    const Json state = askCore(scenario + QStringLiteral(".ctl"), {{"cmd", "state"}});
    ASSERT_TRUE(state.is_object()) << "no answer from the client's core";
    EXPECT_EQ(state["state"].value("initialised", false), true) << state.dump();

    client.kill();
    EXPECT_TRUE(client.waitForFinished(30000));
}

}  // namespace
