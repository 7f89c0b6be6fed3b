// Runs the built client as a new user would meet it, against the local test back end and the
// test core, without touching anything of the person's own desktop:
//
//   vemra_run [--config FILE] [--client PATH] [--core PATH] [--runs FOLDER] [client arguments...]
//
// It makes a fresh run folder under FOLDER; serves the test back end from FILE's "backend" part
// in a process of its own (this program again, with --serve-backend); installs the client there
// with the test core beside it as its core, stand-in geo data and the run's "deployment.json"
// (the back end's addresses, its CA as an extra trust anchor, the run's signing key, the test
// core's digest, and a closed loopback port for every service nobody serves, the helper's too);
// then starts the client with HOME and the XDG folders inside the run folder and the desktop
// settings kept in a key file there, and prints the path of the client's log. Ctrl+C (or
// SIGTERM) sends the client SIGTERM, then ends the back end; the exit code is the client's.

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"

namespace {

using Json = nlohmann::ordered_json;

// How long the back end may take to come up.
constexpr int BACKEND_READY_MS = 30'000;
// How long the client may take to end after SIGTERM before it is killed.
constexpr int CLIENT_END_MS = 30'000;
// The web engine's module, built beside the client.
constexpr auto WEB_ENGINE_MODULE = "libvemra_web_engine.so";
// What the client seeds its core's home with; the test core reads none of it.
constexpr const char* RUN_ASSETS[] = {"data/GEOIP.metadb", "data/GEOIP.dat", "data/GEOSITE.dat",
                                      "data/ASN.mmdb", "ruleset/refilter_domains.lst", "ruleset/refilter_ipsum.lst"};

// The back end's lines the launcher prints: codes it would have e-mailed.
constexpr auto MAIL_PREFIX = "mail: ";

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

void complain(const QString& line) { std::fprintf(stderr, "vemra_run: %s\n", qUtf8Printable(line)); }

std::optional<Json> readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Json j = Json::parse(file.readAll().toStdString(), nullptr, false);
    return j.is_discarded() ? std::nullopt : std::optional(j);
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool copyExecutable(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

QByteArray sha256Hex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// A loopback port nobody listens on: bound by the system, then let go.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// ---- the back end's process ----------------------------------------------------------------------

int serveBackend(const QString& configFile, const QString& readyFile) {
    const std::optional<Json> configuration = readJson(configFile);
    if (!configuration || !configuration->contains("backend")) {
        complain(QStringLiteral("no back end configuration in ") + configFile);
        return 2;
    }
    TestBackend backend;
    // Codes the back end would e-mail go to the launcher, which prints them.
    backend.gateway().accounts().setMailSink([](const QString& line) {
        std::fprintf(stdout, "%s%s\n", MAIL_PREFIX, qUtf8Printable(line));
        std::fflush(stdout);
    });
    const std::vector<quint16> ports = backend.configure((*configuration)["backend"]);
    if (ports.empty()) {
        complain(QStringLiteral("the back end opened no listener"));
        return 2;
    }
    const Json ready{{"ports", ports}, {"caPem", TestCa::instance().caPem().toStdString()}};
    if (!writeBytes(readyFile, QByteArray::fromStdString(ready.dump()))) {
        complain(QStringLiteral("cannot write ") + readyFile);
        return 2;
    }
    // SIGTERM ends the process as it is: nothing of the back end needs saving.
    return QCoreApplication::exec();
}

// ---- the run ---------------------------------------------------------------------------------------

struct RunPaths {
    QString client;
    QString core;
    QString config;
    QString runs;
    QStringList clientArguments;
};

// The back end's own hosts for the pages only the core fetches: the data-probe files, the 204
// page and the heartbeat's connectivity pages. The test core resolves them to the back end.
constexpr const char* FILES_HOST = "files.run.vemra.test";
constexpr const char* SPEED_HOST = "speed.run.vemra.test";
constexpr const char* CHECK_HOST = "check.run.vemra.test";
constexpr const char* CONN_CHECK_HOSTS[] = {"yt.run.vemra.test", "ig.run.vemra.test", "fb.run.vemra.test", "g.run.vemra.test"};

// What those hosts serve: the probe downloads (made as they are sent), the 204 page, a favicon.
Json worldPages() {
    const auto generated = [](const char* path, qint64 bytes) {
        return Json{{"match", {{"path", path}}}, {"reply", {{"generated", bytes}}}};
    };
    // The smallest icon file: one transparent 1x1 picture.
    static const QByteArray favicon = QByteArray::fromHex(
        "0000010001000101000001002000300000001600000028000000010000000200000001002000000000000400000000000000000000000000"
        "0000000000000000000000000000");
    return Json::array({generated("/files/1Mb.dat", 1'048'576), generated("/10MB.zip", 10'485'760),
                        generated("/__down", 32'768 + 256),
                        Json{{"match", {{"path", "/generate_204"}}}, {"reply", {{"status", 204}}}},
                        Json{{"match", {{"path", "/favicon.ico"}}},
                             {"reply", {{"status", 200},
                                        {"headers", {{"Content-Type", "image/x-icon"}}},
                                        {"bodyBase64", favicon.toBase64().toStdString()}}}}});
}

// The run's deployment: every outside address on the back end's listeners (its HTTPS port and
// its plain-HTTP one) or a closed port.
Json runDeployment(quint16 port, quint16 plainPort, quint16 closed, const QByteArray& caPem, const QString& appKey,
                   const QByteArray& coreDigest) {
    const std::string origin = ":" + std::to_string(port);
    const std::string plain = ":" + std::to_string(plainPort);
    const std::string nobody = "127.0.0.1:" + std::to_string(closed);
    Json connCheck = Json::array();
    for (std::size_t i = 0; i < std::size(CONN_CHECK_HOSTS); ++i) {
        // A video site's and a search engine's 204 pages, two favicons between them.
        const bool page204 = i == 0 || i + 1 == std::size(CONN_CHECK_HOSTS);
        connCheck.push_back("http://" + std::string(CONN_CHECK_HOSTS[i]) + plain + (page204 ? "/generate_204" : "/favicon.ico"));
    }
    Json ranges = Json::array({"127.8.0.0/13", "127.16.0.0/14", "127.24.0.0/13", "127.32.0.0/15"});
    return Json{
        {"extraCaCertificates", {caPem.toStdString()}},
        {"helperPort", closed},
        {"cfSampleRanges", ranges},
        {"cfSeedAddresses", {"127.8.0.1", "127.16.0.1", "127.24.0.1", "127.32.0.1"}},
        {"cfProbePort", closed},
        {"gatewayEdgeAddress", "127.0.0.1"},
        {"gatewayServerAddress", "127.0.0.2"},
        {"gatewayCloudflareAddresses", {"127.0.0.1", "127.0.0.2"}},
        {"gatewayCloudflareResolver", "https://127.0.0.1" + origin + "/dns-query"},
        {"gatewaySeedResolvers", {"https://127.0.0.1" + origin + "/resolve", "https://127.0.0.2" + origin + "/resolve"}},
        {"gatewayPort", port},
        {"appSigningKey", appKey.toStdString()},
        {"probeTargetHosts", {FILES_HOST + origin, FILES_HOST + plain, SPEED_HOST + origin}},
        {"probePageHost", CHECK_HOST + plain},
        {"connCheckUrls", connCheck},
        {"gatewayRescueSources", "https://127.0.0.1" + origin + "/fallback/rescue-endpoints.bin"},
        {"gatewayFallbackPrimaryHosts", {"fallback-a.vemra.test"}},
        {"gatewayFallbackSecondaryHosts", {"fallback-b.vemra.test"}},
        {"gatewayObjectStorageHost", "127.0.0.1" + origin},
        {"internetProbeAddress", "127.0.0.1"},
        {"internetProbePort", closed},
        {"updateMirrorBase", "https://" + nobody + "/mirror"},
        {"objectStorageDomain", "storage.vemra.test"},
        {"expectedCoreDigest", coreDigest.toStdString()},
        // A run's own intake key: analytics go to the back end's intake.
        {"analyticsApiKey", "0123456789abcdef0123456789abcdef"},
        {"analyticsEuUrl", "https://127.0.0.1" + origin + "/2/httpapi"},
        {"analyticsUsUrl", "https://127.0.0.1" + origin + "/2/httpapi"},
    };
}

class Run : public QObject {
public:
    explicit Run(RunPaths paths) : _paths(std::move(paths)) {}

    // Prepares and starts; false (with the reason said) when the run cannot start.
    bool start() {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-' +
                              QString::number(QCoreApplication::applicationPid());
        _folder = QDir(_paths.runs).filePath(stamp);
        const QDir folder(_folder);
        if (!QDir().mkpath(folder.filePath(QStringLiteral("bin")))) {
            complain(QStringLiteral("cannot make ") + _folder);
            return false;
        }
        const std::optional<Json> configuration = readJson(_paths.config);
        if (!configuration || !configuration->contains("backend")) {
            complain(QStringLiteral("cannot read the run configuration ") + _paths.config);
            return false;
        }

        // The run's own signing key, shared by the back end and the client's deployment.
        QByteArray key(32, '\0');
        for (char& byte : key) {
            byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
        }
        const QString appKey = QString::fromLatin1(key.toHex());
        Json backendConfiguration{{"backend", (*configuration)["backend"]}};
        backendConfiguration["backend"]["routes"]["gateway"]["appKeyHex"] = appKey.toStdString();
        Json& backendScenario = backendConfiguration["backend"]["scenario"];
        for (Json& rule : worldPages()) {
            backendScenario.push_back(std::move(rule));
        }
        const QString backendFile = folder.filePath(QStringLiteral("backend.json"));
        const QString readyFile = folder.filePath(QStringLiteral("backend.ready.json"));
        if (!writeBytes(backendFile, QByteArray::fromStdString(backendConfiguration.dump(2)))) {
            complain(QStringLiteral("cannot write ") + backendFile);
            return false;
        }
        _backendOut.setFileName(folder.filePath(QStringLiteral("backend.out")));
        if (!_backendOut.open(QIODevice::WriteOnly)) {
            complain(QStringLiteral("cannot write ") + _backendOut.fileName());
            return false;
        }
        _backend.setProcessChannelMode(QProcess::MergedChannels);
        connect(&_backend, &QProcess::readyReadStandardOutput, this, [this] { relayBackend(); });
        _backend.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve-backend"), backendFile, readyFile});
        std::optional<Json> ready;
        for (int waited = 0; waited < BACKEND_READY_MS && !ready; waited += 50) {
            if (_backend.state() == QProcess::NotRunning) {
                break;
            }
            QThread::msleep(50);
            ready = readJson(readyFile);
        }
        if (!ready) {
            complain(QStringLiteral("the test back end did not come up; see ") + folder.filePath(QStringLiteral("backend.out")));
            return false;
        }

        // The installation.
        const QString bin = folder.filePath(QStringLiteral("bin"));
        if (!copyExecutable(_paths.client, bin + QStringLiteral("/VemraClient")) ||
            !copyExecutable(_paths.core, bin + QStringLiteral("/VemraClientCore"))) {
            complain(QStringLiteral("cannot install the client and the test core in ") + bin);
            return false;
        }
        // The web engine's module, which the client loads from beside itself when a web page
        // first shows.
        const QString webEngine = QFileInfo(_paths.client).dir().filePath(QString::fromLatin1(WEB_ENGINE_MODULE));
        if (QFileInfo::exists(webEngine) && !copyExecutable(webEngine, bin + u'/' + QString::fromLatin1(WEB_ENGINE_MODULE))) {
            complain(QStringLiteral("cannot install the web engine's module in ") + bin);
            return false;
        }
        for (const char* asset : RUN_ASSETS) {
            writeBytes(bin + QStringLiteral("/assets/") + QString::fromLatin1(asset), QByteArray("stand-in ") + asset);
        }
        // The first HTTPS listener serves the gateway; the first plain one the plain-HTTP pages.
        const quint16 closed = closedPort();
        quint16 port = 0;
        quint16 plainPort = 0;
        const Json listeners = (*configuration)["backend"].value("listeners", Json::array());
        const Json ports = (*ready)["ports"];
        for (std::size_t i = 0; i < listeners.size() && i < ports.size(); ++i) {
            quint16& chosen = listeners[i].value("tls", true) ? port : plainPort;
            chosen = chosen != 0 ? chosen : ports[i].get<quint16>();
        }
        const QByteArray caPem = QByteArray::fromStdString((*ready)["caPem"].get<std::string>());
        const Json deployment = runDeployment(port, plainPort != 0 ? plainPort : closed, closed, caPem, appKey,
                                              sha256Hex(bin + QStringLiteral("/VemraClientCore")));
        writeBytes(bin + QStringLiteral("/deployment.json"), QByteArray::fromStdString(deployment.dump(2)));
        // The test core: the configuration's "core" scenario, with the back end's hosts.
        Json coreScenario = configuration->value("core", Json::object());
        for (const char* host : {FILES_HOST, SPEED_HOST, CHECK_HOST}) {
            coreScenario["hosts"][host] = "127.0.0.1";
        }
        for (const char* host : CONN_CHECK_HOSTS) {
            coreScenario["hosts"][host] = "127.0.0.1";
        }
        const QString scenario = folder.filePath(QStringLiteral("scenario.json"));
        writeBytes(scenario, QByteArray::fromStdString(coreScenario.dump(2)));

        // The client's own world inside the run folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
        QDir().mkpath(folder.filePath(QStringLiteral("home")));
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = folder.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            environment.insert(QString::fromLatin1(name), path);
        }
        // The desktop's proxy and other settings go to a key file in the run's config folder.
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        // The client hands its environment to the core it starts.
        environment.insert(QStringLiteral("VEMRA_TEST_CORE_SCENARIO"), scenario);

        _client.setProcessEnvironment(environment);
        _client.setStandardOutputFile(folder.filePath(QStringLiteral("client.out")));
        _client.setProcessChannelMode(QProcess::MergedChannels);
        connect(&_client, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            finish(status == QProcess::NormalExit ? code : 1);
        });
        _client.start(bin + QStringLiteral("/VemraClient"), _paths.clientArguments);
        if (!_client.waitForStarted(30'000)) {
            complain(QStringLiteral("the client did not start: ") + _client.errorString());
            return false;
        }
        const QString log = folder.filePath(QStringLiteral("xdg_data_home/VemraVPN/Vemra VPN/logs/app-") +
                                             QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".log"));
        say(QStringLiteral("Vemra VPN is running (run folder ") + _folder + u')');
        say(QStringLiteral("client log: ") + log);
        const Json accounts = (*configuration)["backend"].value("routes", Json::object()).value("gateway", Json::object()).value(
            "accounts", Json::array());
        if (!accounts.empty() && accounts[0].is_object()) {
            say(QStringLiteral("demo account: %1 / %2")
                    .arg(QString::fromStdString(accounts[0].value("email", std::string())),
                         QString::fromStdString(accounts[0].value("password", std::string()))));
        }
        say(QStringLiteral("Press Ctrl+C to end it."));
        return true;
    }

    // Ctrl+C or SIGTERM: the client first, then the back end.
    void stop() {
        if (_stopping) {
            return;
        }
        _stopping = true;
        if (_client.state() != QProcess::NotRunning) {
            _client.terminate();
            if (!_client.waitForFinished(CLIENT_END_MS)) {
                _client.kill();
                _client.waitForFinished(CLIENT_END_MS);
            }
        }
    }

    void endBackend() {
        if (_backend.state() != QProcess::NotRunning) {
            _backend.terminate();
            if (!_backend.waitForFinished(10'000)) {
                _backend.kill();
                _backend.waitForFinished(10'000);
            }
        }
    }

private:
    // Keeps the back end's output and prints the codes it e-mailed.
    void relayBackend() {
        while (_backend.canReadLine()) {
            const QByteArray line = _backend.readLine();
            _backendOut.write(line);
            if (line.startsWith(MAIL_PREFIX)) {
                say(QStringLiteral("e-mailed code for ") + QString::fromUtf8(line.mid(qsizetype(qstrlen(MAIL_PREFIX)))).trimmed());
            }
        }
        _backendOut.flush();
    }

    void finish(int code) {
        endBackend();
        QCoreApplication::exit(code);
    }

    RunPaths _paths;
    QString _folder;
    QProcess _backend;
    QFile _backendOut;
    QProcess _client;
    bool _stopping = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.size() == 3 && arguments.first() == QStringLiteral("--serve-backend")) {
        return serveBackend(arguments.at(1), arguments.at(2));
    }

    RunPaths paths{QStringLiteral(VEMRA_RUN_CLIENT), QStringLiteral(VEMRA_RUN_CORE), QStringLiteral(VEMRA_RUN_CONFIG),
                   QStringLiteral(VEMRA_RUN_FOLDER), {}};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (option == QStringLiteral("--config") && hasValue) {
            paths.config = arguments.at(++i);
        } else if (option == QStringLiteral("--client") && hasValue) {
            paths.client = arguments.at(++i);
        } else if (option == QStringLiteral("--core") && hasValue) {
            paths.core = arguments.at(++i);
        } else if (option == QStringLiteral("--runs") && hasValue) {
            paths.runs = arguments.at(++i);
        } else {
            paths.clientArguments << option;
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        complain(QStringLiteral("cannot watch for signals"));
        return 2;
    }
    Run run(paths);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &run, [&run] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        run.stop();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (!run.start()) {
        run.endBackend();
        return 2;
    }
    return QCoreApplication::exec();
}
