/*
 * Plays a proxy core for tests: it connects to the client over loopback TCP, reads JSON requests
 * line by line and answers as a healthy core would, unless a scenario file scripts something else.
 * Bytes pass from onLinkData() through handleLine() and handleRequest() to healthyAnswer(), whose
 * Answer is then sent, delayed, held or dropped. The scenario is checked for changes before each
 * request and control command, so a test can alter behaviour at run time. A second loopback port
 * takes commands that reconnect, inject bytes, release held answers or report state. Group
 * selections in _proxies are shared by replies, routing and the snapshot.
 */
#include "core_program.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>

#include <algorithm>
#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "yaml_file.h"

namespace test_core {
namespace {

constexpr int MAX_GROUP_DEPTH = 16;              // groups choosing groups: follow a few, never loop
constexpr qint64 DEFAULT_DELAY_MS = 100;         // what a healthy node measures
constexpr qint64 HEALTHY_PROBE_BYTES = 16384;    // what a healthy data probe downloads
constexpr const char* DEFAULT_MEMORY = "1048576";    // what a healthy core reports it uses
constexpr int CRASH_EXIT_CODE = 2;                   // tells a crash from an asked-for exit

// The run-time group types, as the core reports them.
const std::vector<std::string> GROUP_TYPES = {"Selector", "URLTest", "Fallback", "Relay", "LoadBalance"};

// The configuration's group types ("url-test") as the core reports them ("URLTest").
std::string runtimeGroupType(const std::string& type) {
    static const std::map<std::string, std::string> names = {{"select", "Selector"},
                                                             {"url-test", "URLTest"},
                                                             {"fallback", "Fallback"},
                                                             {"load-balance", "LoadBalance"},
                                                             {"relay", "Relay"}};
    const auto found = names.find(type);
    // An unlisted type passes through as it is; isGroup() then accepts it only if it already has
    // the run-time spelling.
    return found == names.end() ? type : found->second;
}

// The order of the tests matters: reading a missing key of a const JSON object is undefined, so
// contains() must come before the subscript.
bool isGroup(const Json& entry) {
    return entry.is_object() && entry.contains("type") && entry["type"].is_string() &&
           std::find(GROUP_TYPES.begin(), GROUP_TYPES.end(), entry["type"].get<std::string>()) != GROUP_TYPES.end();
}

// Parameters arrive as JSON text inside a JSON string. A non-string gives null and malformed text
// gives a discarded value instead of an exception; is_object() is false for both.
Json parseText(const Json& data) {
    if (!data.is_string()) {
        return nullptr;
    }
    return Json::parse(data.get<std::string>(), nullptr, false);
}

// A lenient read: a missing key, a value of another type and a non-object all give an empty
// string, so a caller cannot tell them from an empty value.
std::string textOf(const Json& value, const char* key) {
    return value.is_object() && value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : "";
}

// Identifies one state of a file by inode, size and modification time, so a replacement by rename
// shows up even if size and time agree. Inode 12 with 340 bytes, changed at second 1700000000 and
// 5 ns, gives "12:340:1700000000.5"; a file that cannot be examined gives an empty stamp.
std::string fileStamp(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    return std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
           std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

// The proxy receives a callback, not a fixed route, so each call of it works from the selections
// and scenario of that moment.
CoreProgram::CoreProgram(quint16 clientPort, QString scenarioPath, QObject* parent)
    : QObject(parent), _clientPort(clientPort), _scenarioPath(std::move(scenarioPath)),
      _proxy([this] { return routeNow(); }) {
    connect(&_control, &QTcpServer::newConnection, this, &CoreProgram::onControlConnection);
}

// The order matters: the scenario holds the connect mode read below, and the control port must be
// listening before its number can be written to the control file. On failure it returns false with
// the reason in `error`.
bool CoreProgram::start(QString& error) {
    reloadScenario();
    // Port 0 lets the system choose a free port, so several cores can run side by side; the
    // control file tells the test which one it was.
    if (!_control.listen(QHostAddress::LocalHost, 0)) {
        error = QStringLiteral("control port: ") + _control.errorString();
        return false;
    }
    if (!_scenarioPath.isEmpty()) {
        // QSaveFile writes to a temporary file and renames it on commit, so a test waiting for the
        // ".ctl" file cannot read half of it.
        QSaveFile file(_scenarioPath + QStringLiteral(".ctl"));
        const Json info = {{"port", _control.serverPort()}, {"pid", QCoreApplication::applicationPid()}};
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(info.dump())) < 0 ||
            !file.commit()) {
            error = QStringLiteral("control file: ") + file.errorString();
            return false;
        }
    }
    // Any other mode opens no connection here; the control command "connect" can do it later.
    const std::string mode = _scenario.value("connect", std::string("immediate"));
    if (mode == "immediate") {
        const int delay = _scenario.value("connectDelayMs", 0);
        // Even a delay of 0 runs from the event loop, so the connection begins only after start()
        // has returned.
        QTimer::singleShot(delay, this, [this] {
            connectToClient();
            if (_scenario.value("connectTwice", false)) {
                connectToClient();
            }
        });
    }
    return true;
}

// ---- scenario -------------------------------------------------------------------------------

void CoreProgram::reloadScenario() {
    if (_scenarioPath.isEmpty()) {
        return;
    }
    const std::string stamp = fileStamp(_scenarioPath);
    if (stamp == _scenarioStamp) {
        return;
    }
    // The stamp was taken before the file is read, so a file replaced in between differs from it
    // and is read again on the next call.
    _scenarioStamp = stamp;
    QFile file(_scenarioPath);
    // A file that cannot be opened leaves this empty object, which gives defaults throughout.
    // _scenario has to stay an object, because value() throws on other JSON types.
    Json scenario = Json::object();
    if (file.open(QIODevice::ReadOnly)) {
        scenario = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!scenario.is_object()) {
            qWarning("test core: scenario is not a JSON object, using defaults");
            scenario = Json::object();
        }
    }
    _scenario = std::move(scenario);
    // A changed scenario starts its lists of scripted answers from the first entry again.
    _overrideUse.clear();
    _probeUse.clear();
    _schedulerFaultUse.clear();
    const Json groups = _scenario.value("groups", Json());
    // Groups are replaced only when this part of the scenario differs. Otherwise an edit elsewhere
    // in the file would undo the selections made through changeProxy().
    if (groups != _scenarioGroups) {
        _scenarioGroups = groups;
        if (groups.is_object()) {
            _proxies = groups.value("proxies", Json::object());
            _all = groups.value("all", Json::array());
        }
    }
}

// The scenario's answer for the next call of `method`: an object, or a list of objects used one
// per call with the last one repeating; null when the scenario says nothing.
Json CoreProgram::takeOverride(const std::string& method) {
    const Json methods = _scenario.value("methods", Json::object());
    if (!methods.is_object() || !methods.contains(method)) {
        return nullptr;
    }
    const Json& entry = methods[method];
    if (!entry.is_array()) {
        return entry;
    }
    // An empty list counts as nothing scripted; without this test size() - 1 below would wrap
    // around.
    if (entry.empty()) {
        return nullptr;
    }
    // The counter keeps growing while the index is capped: with three entries, calls one to five
    // get entries 0, 1, 2, 2 and 2.
    const std::size_t use = _overrideUse[method]++;
    return entry[std::min(use, entry.size() - 1)];
}

// ---- link to the client ---------------------------------------------------------------------

void CoreProgram::connectToClient(Respond whenDone) {
    auto link = std::make_unique<Link>();
    link->number = _nextLink++;
    link->socket = new QTcpSocket(this);
    // Both ends are on loopback, so a proxy set for the application must not come between them.
    link->socket->setProxy(QNetworkProxy::NoProxy);
    Link* raw = link.get();
    _links.push_back(std::move(link));
    connect(raw->socket, &QTcpSocket::readyRead, this, [this, raw] { onLinkData(raw); });
    // Both handlers share one callback, and std::exchange empties it before the call. It is thus
    // answered once at most, although errorOccurred can follow a successful connect, for instance
    // when the client closes the connection.
    auto done = std::make_shared<Respond>(std::move(whenDone));
    connect(raw->socket, &QTcpSocket::connected, this, [raw, done] {
        if (*done) {
            std::exchange(*done, {})({{"ok", true}, {"connection", raw->number}});
        }
    });
    connect(raw->socket, &QTcpSocket::errorOccurred, this, [raw, done](QAbstractSocket::SocketError) {
        if (*done) {
            std::exchange(*done, {})({{"ok", false}, {"error", raw->socket->errorString().toStdString()}});
        }
    });
    raw->socket->connectToHost(QHostAddress::LocalHost, _clientPort);
}

// Searches from the newest link, so after a reconnect events and control commands reach the latest
// connection that is still up. Null means none is connected.
CoreProgram::Link* CoreProgram::currentLink() {
    for (auto it = _links.rbegin(); it != _links.rend(); ++it) {
        if ((*it)->socket->state() == QAbstractSocket::ConnectedState) {
            return it->get();
        }
    }
    return nullptr;
}

// CR, LF and CRLF each end one line. lastWasCr is kept in the Link because a CR and its LF may
// arrive in separate reads: "a\r" followed by "\nb\n" gives the lines "a" and "b" with no empty
// one between. An unfinished line waits in the buffer for more bytes.
void CoreProgram::onLinkData(Link* link) {
    const QByteArray bytes = link->socket->readAll();
    for (const char c : bytes) {
        if (c == '\n' && link->lastWasCr) {
            link->lastWasCr = false;
            continue;
        }
        link->lastWasCr = c == '\r';
        if (c == '\n' || c == '\r') {
            handleLine(link, std::exchange(link->buffer, {}));
        } else {
            link->buffer.append(c);
        }
    }
}

void CoreProgram::handleLine(Link* link, const QByteArray& line) {
    // Recorded before parsing, so the journal also shows lines that are malformed or carry no
    // method; those get no reply.
    _journal.push_back({{"connection", link->number}, {"text", line.toStdString()}});
    const Json request = Json::parse(line.toStdString(), nullptr, false);
    if (request.is_object() && request.contains("method") && request["method"].is_string()) {
        handleRequest(link, request);
    }
}

// Combines the scenario's override for the method with the healthy answer, then sends the reply,
// delays it, holds it or leaves it out. The client's id goes back as it came, whatever its JSON
// type, so that the client can match reply and request.
void CoreProgram::handleRequest(Link* link, const Json& request) {
    reloadScenario();
    const std::string method = request["method"].get<std::string>();
    const Json id = request.value("id", Json(""));
    const Json data = request.value("data", Json());
    const Json override = takeOverride(method);

    Answer answer;
    // An override with "data", or a silent one, replaces the healthy handler altogether, so the
    // method's effect on the state does not happen either. One that holds just a code or a delay
    // still runs the handler and adjusts its Answer below.
    if (override.is_object() && override.contains("data")) {
        answer.data = override["data"];
    } else if (!(override.is_object() && override.value("silent", false))) {
        answer = healthyAnswer(method, data);
    }
    if (override.is_object()) {
        // The handler may already have asked for silence or a delay. An override can add silence
        // but not lift it, whereas its "delayMs" replaces the handler's.
        answer.silent = answer.silent || override.value("silent", false);
        answer.delayMs = override.value("delayMs", answer.delayMs);
        if (override.contains("code")) {
            answer.code = override["code"];
        }
        answer.omitCode = override.value("omitCode", false);
    }
    // Only the reply is dropped; whatever the handler changed stays changed.
    if (answer.silent) {
        return;
    }
    Json reply = {{"method", method}, {"data", answer.data}, {"id", id}};
    if (!answer.omitCode) {
        reply["code"] = answer.code;
    }
    // Names and error texts may contain invalid UTF-8, on which dump() throws by default; here
    // such bytes are replaced.
    const QByteArray line = QByteArray::fromStdString(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Becomes null if the socket is destroyed before a delayed or held reply is due.
    QPointer<QTcpSocket> socket = link->socket;
    // A held reply waits for the "release" command under its node's name, and a delay set for it
    // is not applied.
    if (answer.held) {
        _held.push_back({textOf(parseText(data), "proxy-name"), socket, line});
        return;
    }
    const bool exitAfter = answer.exitAfter;
    // Captures copies, since the Answer is gone by the time a timer fires. The "out" entry is
    // recorded at sending time, so the delay flow shows which tests overlapped.
    auto send = [this, socket, line, exitAfter, delayUrl = answer.delayUrl] {
        if (!delayUrl.empty()) {
            _delayFlow.push_back(Json{{"dir", "out"}, {"url", delayUrl}});
        }
        if (socket) {
            writeLine(socket, line);
        }
        if (exitAfter) {
            QCoreApplication::exit(CRASH_EXIT_CODE);
        }
    };
    if (answer.delayMs > 0) {
        QTimer::singleShot(answer.delayMs, this, send);
    } else {
        send();
    }
}

void CoreProgram::writeLine(QTcpSocket* socket, const QByteArray& line) {
    socket->write(line);
    socket->write("\n", 1);
    // Pushes the bytes out of Qt's buffer now instead of on a later pass of the event loop, which
    // matters when the process exits right after a reply.
    socket->flush();
}

// Events travel as method "message" with an empty id and go to the newest live connection, which
// need not be the one whose request caused them. Returns false when there is no connection.
bool CoreProgram::emitEvent(const std::string& type, const Json& data) {
    Link* link = currentLink();
    if (!link) {
        return false;
    }
    const Json event = {{"method", "message"}, {"data", {{"type", type}, {"data", data}}}, {"id", ""}};
    writeLine(link->socket, QByteArray::fromStdString(event.dump()));
    return true;
}

// Carries out a method's effect on the state and builds its reply. The data starts as an empty
// string, which remains the answer for an unknown method and means success where text would be an
// error, as for validateConfig, setupConfig and deleteFile.
CoreProgram::Answer CoreProgram::healthyAnswer(const std::string& method, const Json& data) {
    Answer answer;
    answer.data = "";
    if (method == "initClash") {
        const Json params = parseText(data);
        answer.data = params.is_object();
        // Data that is not a JSON object is answered with false and leaves the state as it was.
        if (params.is_object()) {
            _initialised = true;
            _homeDir = QString::fromStdString(textOf(params, "home-dir"));
            _version = params.value("version", Json());
        }
    } else if (method == "getIsInit") {
        answer.data = _initialised;
    } else if (method == "forceGc" || method == "resetConnections" || method == "closeConnections") {
        // forceGc shares only the reply with the other two, which also close the proxied
        // connections.
        if (method != "forceGc") {
            _proxy.closeAll();
        }
        answer.data = true;
    } else if (method == "closeConnection") {
        answer.data = data.is_string() && _proxy.closeOne(QString::fromStdString(data.get<std::string>()));
    } else if (method == "validateConfig") {
        // Reading the file is the whole test: its content is dropped, and an exception's text
        // becomes the answer.
        try {
            readYamlFile(QString::fromStdString(data.is_string() ? data.get<std::string>() : ""));
        } catch (const std::exception& error) {
            answer.data = error.what();
        }
    } else if (method == "updateConfig") {
        const Json params = parseText(data);
        // Recorded for the snapshot even if it did not parse. A new port does not touch an open
        // listener here; openListener() picks it up the next time it runs.
        _updates.push_back(params);
        if (params.is_object() && params.contains("mixed-port") && params["mixed-port"].is_number_integer()) {
            _configuredPort = params["mixed-port"].get<quint16>();
        }
    } else if (method == "getConfig") {
        try {
            Json config = readYamlFile(QString::fromStdString(data.is_string() ? data.get<std::string>() : ""));
            if (config.is_object() && config.contains("rules")) {
                config["rule"] = config["rules"];  // the core names its rule list "rule"
                config.erase("rules");
            }
            answer.data = config;
        } catch (const std::exception& error) {
            // Data normally holds the configuration itself, so a failure also has to show in the
            // code.
            answer.code = -1;
            answer.data = error.what();
        }
    } else if (method == "getProxies") {
        answer.data = proxiesReply();
    } else if (method == "schedulerPolicy") {
        // The reply is JSON text inside a string, so the client has to parse twice. The handler
        // reports silence through the reference.
        answer.data = schedulerPolicy(parseText(data), answer.silent).dump();
    } else if (method == "changeProxy") {
        answer.data = changeProxy(parseText(data));
    } else if (method == "getTraffic") {
        const auto [up, down] = _proxy.takeSample();
        answer.data = Json({{"up", up}, {"down", down}}).dump();
    } else if (method == "getTotalTraffic") {
        const auto [up, down] = _proxy.totals();
        answer.data = Json({{"up", up}, {"down", down}}).dump();
    } else if (method == "resetTraffic") {
        _proxy.resetTotals();
        answer.data = true;
    } else if (method == "asyncTestDelay") {
        const Json params = parseText(data);
        answer.data = delayOf(params, answer.silent, answer.delayMs);
        answer.delayUrl = textOf(params, "test-url");
        // Noted on arrival; handleRequest() adds the "out" entry when the reply leaves. A test
        // that is never answered therefore shows an "in" without its "out".
        _delayFlow.push_back(Json{{"dir", "in"}, {"url", answer.delayUrl}});
    } else if (method == "asyncProbeData") {
        answer.data = probeOf(parseText(data), answer.silent, answer.held).dump();
    } else if (method == "getConnections") {
        answer.data = Json({{"connections", _proxy.connections()}}).dump();
    } else if (method == "tunFlowProof") {
        answer.data = flowProof(parseText(data), answer.delayMs, answer.silent);
    } else if (method == "getExternalProviders") {
        answer.data = _scenario.value("providers", Json::array()).dump();
    } else if (method == "getExternalProvider") {
        const std::string name = data.is_string() ? data.get<std::string>() : "";
        // The loop runs to the end, so the last of several providers with the same name wins; an
        // unknown name leaves the answer empty.
        for (const auto& provider : _scenario.value("providers", Json::array())) {
            if (textOf(provider, "name") == name) {
                answer.data = provider.dump();
            }
        }
    } else if (method == "startLog" || method == "stopLog") {
        _logging = method == "startLog";
        answer.data = true;
    } else if (method == "startListener") {
        answer.data = startListener();
    } else if (method == "stopListener") {
        // Makes a delayed start still waiting in startListener() void; otherwise its timer would
        // open the port after this stop.
        ++_listenerGeneration;
        _proxy.close();
        answer.data = true;
    } else if (method == "getMemory") {
        answer.data = DEFAULT_MEMORY;
    } else if (method == "crash") {
        // The event goes out before the reply, and exitAfter ends the process only once the reply
        // has been written.
        emitEvent("crash", "test core crash");
        answer.data = true;
        answer.exitAfter = true;
    } else if (method == "setupConfig") {
        std::string error;
        const Json setup = readSetupConfig(parseText(data), error);
        answer.data = error;
        if (error.empty()) {
            _setups.push_back(setup);
        }
    } else if (method == "deleteFile") {
        const QString path = QString::fromStdString(data.is_string() ? data.get<std::string>() : "");
        QFile file(path);
        // A link to a folder is not followed: it falls to the branch below, which removes the link
        // and leaves its target. A path that does not exist gives the empty answer of success.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            // A folder goes with everything in it.
            if (!QDir(path).removeRecursively()) {
                answer.data = ("remove " + path + ": folder not removed").toStdString();
            }
        } else if (file.exists() && !file.remove()) {
            answer.data = ("remove " + path + ": " + file.errorString()).toStdString();
        }
    }
    // Tested after the handler, so stopLog has already cleared the flag and logs nothing, while
    // startLog is left out by name. The log event precedes the reply, which handleRequest() sends
    // later.
    if (_logging && method != "startLog") {
        emitEvent("log", {{"LogLevel", "debug"}, {"Payload", "[TestCore] " + method}});
    }
    return answer;
}

// ---- state ----------------------------------------------------------------------------------

Json CoreProgram::readSetupConfig(const Json& params, std::string& error) {
    if (!params.is_object()) {
        error = "setupConfig: data is not a JSON object";
        return nullptr;
    }
    if (_homeDir.isEmpty()) {
        error = "setupConfig: core not initialised";
        return nullptr;
    }
    Json config;
    const QString configPath = QDir(_homeDir).filePath(QStringLiteral("config.yaml"));
    try {
        config = readYamlFile(configPath);
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
    // A new load: the scheduler's binding and policy belonged to the text before.
    QFile loaded(configPath);
    // The hash covers the file's raw bytes, not the parsed YAML, so even a changed comment in the
    // file gives a different one.
    const QByteArray text = loaded.open(QIODevice::ReadOnly) ? loaded.readAll() : QByteArray();
    // Replaces the whole state and raises the generation by one. A bind or install that names the
    // earlier generation or hash is then refused as stale.
    _scheduler = SchedulerCoreState{QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().toStdString(),
                                    _scheduler.generation + 1};
    if (config.is_object() && config.contains("mixed-port") && config["mixed-port"].is_number_integer()) {
        _configuredPort = config["mixed-port"].get<quint16>();
    }
    // Groups given by the scenario take precedence over those of the configuration.
    if (!_scenarioGroups.is_object()) {
        groupsFromConfig(config);
    }
    // Comes after the groups are rebuilt, since a selection is checked against their members and
    // would be overwritten by a rebuild.
    applySelection(params.value("selected-map", Json::object()));
    return {{"selected-map", params.value("selected-map", Json())},
            {"test-url", params.value("test-url", Json())},
            {"awg-private-keys", params.value("awg-private-keys", Json())},
            {"config", config}};
}

// Without groups in the scenario the core reports the configuration's proxies and groups, with
// DIRECT, REJECT and GLOBAL as a real core adds them.
void CoreProgram::groupsFromConfig(const Json& config) {
    Json proxies = Json::object();
    Json groupNames = Json::array();
    Json proxyNames = Json::array();
    for (const auto& proxy : config.value("proxies", Json::array())) {
        const std::string name = textOf(proxy, "name");
        if (!name.empty()) {
            // Entries are keyed by name, so of two proxies with one name the later describes it,
            // and a group added below replaces a proxy of the same name.
            proxies[name] = {{"name", name}, {"type", textOf(proxy, "type")}};
            proxyNames.push_back(name);
        }
    }
    proxies["DIRECT"] = {{"name", "DIRECT"}, {"type", "Direct"}};
    proxies["REJECT"] = {{"name", "REJECT"}, {"type", "Reject"}};
    for (const auto& group : config.value("proxy-groups", Json::array())) {
        const std::string name = textOf(group, "name");
        if (name.empty()) {
            continue;
        }
        Json members = group.value("proxies", Json::array());
        // A freshly loaded group points to its first member; applySelection() can then move a
        // Selector to the saved choice.
        proxies[name] = {{"name", name},
                         {"type", runtimeGroupType(textOf(group, "type"))},
                         {"all", members},
                         {"now", members.empty() ? Json("") : members[0]},
                         {"hidden", group.value("hidden", false)}};
        groupNames.push_back(name);
    }
    // Groups come before plain proxies, so GLOBAL starts on the first group. With group A and
    // proxies p1 and p2 it lists A, p1, p2 and selects A, while _all becomes A, GLOBAL, p1, p2.
    // DIRECT and REJECT have entries but appear in neither list unless the configuration names
    // them.
    Json everything = groupNames;
    everything.insert(everything.end(), proxyNames.begin(), proxyNames.end());
    proxies["GLOBAL"] = {{"name", "GLOBAL"},
                         {"type", "Selector"},
                         {"all", everything},
                         {"now", everything.empty() ? Json("DIRECT") : everything[0]}};
    _proxies = std::move(proxies);
    _all = groupNames;
    _all.push_back("GLOBAL");
    _all.insert(_all.end(), proxyNames.begin(), proxyNames.end());
}

// Restores saved choices for Selector groups only, and only where the node is still a member.
// Other entries are skipped without an error, so an outdated map cannot point a group at a node it
// does not have.
void CoreProgram::applySelection(const Json& selectedMap) {
    if (!selectedMap.is_object()) {
        return;
    }
    for (const auto& [group, node] : selectedMap.items()) {
        if (_proxies.contains(group) && textOf(_proxies[group], "type") == "Selector" && node.is_string()) {
            const Json members = _proxies[group].value("all", Json::array());
            if (std::find(members.begin(), members.end(), node) != members.end()) {
                _proxies[group]["now"] = node;
            }
        }
    }
}

// Works on a copy, so the scenario's distortions reach the client but leave the real selections,
// and with them the routing, alone.
Json CoreProgram::proxiesReply() {
    ++_proxiesRequests;
    Json proxies = _proxies;
    // The counter runs across scenario reloads. With "groupsAfter" at 2, requests one and two get
    // no groups and the third gets them all.
    if (_proxiesRequests <= _scenario.value("groupsAfter", 0)) {
        proxies = Json::object();  // a core still loading its configuration has no groups yet
    }
    // Makes a group report another node than the one it uses, as if a change had not taken effect.
    const Json readBackAs = _scenario.value("readBackAs", Json::object());
    for (const auto& [group, node] : readBackAs.items()) {
        if (proxies.contains(group) && proxies[group].is_object()) {
            proxies[group]["now"] = node;
        }
    }
    const Json groups = _scenario.value("groups", Json::object());
    // The flat form puts the groups at the top level beside "code" and "Port" and has no list of
    // names. The port is the one in use, or the configured one while the listener is closed.
    if (groups.is_object() && groups.value("form", std::string("wrapped")) == "flat") {
        Json flat = proxies;
        flat["code"] = 0;
        flat["Port"] = _proxy.isListening() ? _proxy.port() : _configuredPort;
        return flat;
    }
    // Without proxies the name list is emptied too, so a core that is still loading names nothing
    // it does not describe.
    return {{"proxies", proxies}, {"all", proxies.empty() ? Json::array() : _all}};
}

// Returns an empty string on success and an error text otherwise. The group is checked first, then
// the scenario's refusal, then the node, so a refusal also applies to a request without a node.
std::string CoreProgram::changeProxy(const Json& params) {
    const std::string group = textOf(params, "group-name");
    const std::string node = textOf(params, "proxy-name");
    if (!_proxies.contains(group) || !isGroup(_proxies[group])) {
        return "group not found: " + group;
    }
    const Json refusals = _scenario.value("refuseChange", Json::object());
    if (refusals.is_object() && refusals.contains(group) && refusals[group].is_string()) {
        return refusals[group].get<std::string>();
    }
    Json& entry = _proxies[group];
    // Succeeds without changing "now", so the group keeps reporting and using the node it had.
    if (node.empty()) {
        return "";  // releases the pin of an automatic group
    }
    const Json members = entry.value("all", Json::array());
    if (std::find(members.begin(), members.end(), Json(node)) == members.end()) {
        return "proxy not found: " + node;
    }
    entry["now"] = node;
    return "";
}

// Starts from the node the groups lead to and adds the scenario's address changes. It uses the
// scenario already loaded: an edited file counts only after the next request or control command.
Route CoreProgram::routeNow() const {
    Route route = routeThroughGroups();
    const Json remap = _scenario.value("remap", Json::object());
    if (remap.is_object()) {
        for (const auto& [from, to] : remap.items()) {
            if (to.is_string()) {
                route.remap.insert(QString::fromStdString(from), QString::fromStdString(to.get<std::string>()));
            }
        }
    }
    const Json hosts = _scenario.value("hosts", Json::object());
    if (hosts.is_object()) {
        for (const auto& [name, address] : hosts.items()) {
            if (address.is_string()) {
                // Names are stored in lower case because host names compare without regard to
                // case; a lookup has to use lower case as well.
                route.hosts.insert(QString::fromStdString(name).toLower(), QString::fromStdString(address.get<std::string>()));
            }
        }
    }
    return route;
}

// Follows each group's selection until it reaches a name that is not a group: GLOBAL choosing
// Auto, which chooses node1, ends at node1 after two steps. Two groups that choose each other stop
// at the depth limit, and the name reached then serves as the node.
Route CoreProgram::routeThroughGroups() const {
    std::string name = _scenario.value("routingGroup", std::string());
    if (name.empty()) {
        // Without a "routingGroup" the start is GLOBAL, else the first listed name, else DIRECT.
        name = _proxies.contains("GLOBAL") ? "GLOBAL" : (_all.empty() ? "DIRECT" : _all[0].get<std::string>());
    }
    for (int depth = 0; depth < MAX_GROUP_DEPTH && _proxies.contains(name) && isGroup(_proxies[name]); ++depth) {
        const Json& group = _proxies[name];
        std::string next = textOf(group, "now");
        // A group that reports no selection is taken to use its first member.
        if (next.empty() && group.contains("all") && !group["all"].empty() && group["all"][0].is_string()) {
            next = group["all"][0].get<std::string>();
        }
        // With no member to follow, the group's own name stands as the node.
        if (next.empty()) {
            break;
        }
        name = next;
    }
    const QString node = QString::fromStdString(name);
    return {node, behaviourOf(node)};
}

NodeBehaviour CoreProgram::behaviourOf(const QString& node) const {
    NodeBehaviour behaviour;
    const Json nodes = _scenario.value("nodes", Json::object());
    const std::string name = node.toStdString();
    // A node the scenario does not mention keeps the defaults of NodeBehaviour, except REJECT,
    // which refuses. An entry for REJECT in the scenario overrides that.
    if (!nodes.is_object() || !nodes.contains(name)) {
        if (node == QLatin1String("REJECT")) {
            behaviour.kind = NodeBehaviour::Kind::refuse;
        }
        return behaviour;
    }
    // A broken node answers nothing: every connection through it is held silently.
    const std::string kind = nodes[name].value("broken", false) ? std::string("stall")
                                                                 : nodes[name].value("behaviour", std::string("pass"));
    // Any text other than "refuse" or "stall" counts as "pass".
    behaviour.kind = kind == "refuse" ? NodeBehaviour::Kind::refuse
                     : kind == "stall" ? NodeBehaviour::Kind::stall
                                       : NodeBehaviour::Kind::pass;
    // "broken" wins over the other settings: with "stallAfter" at 500 as well, the node still
    // stalls at 0.
    behaviour.stallAfter = nodes[name].value("broken", false) ? 0 : nodes[name].value("stallAfter", qint64{0});
    return behaviour;
}

// Looks for an answer scripted for this node and URL, and otherwise derives one from the node's
// behaviour. The result is JSON text; `silent` and `delayMs` are written straight into the
// caller's Answer.
Json CoreProgram::delayOf(const Json& params, bool& silent, int& delayMs) const {
    const std::string name = textOf(params, "proxy-name");
    const std::string url = textOf(params, "test-url");
    Json delay = {{"name", name}, {"url", url}};
    const Json nodes = _scenario.value("nodes", Json::object());
    const Json perUrl = nodes.is_object() && nodes.contains(name) && nodes[name].is_object()
                            ? nodes[name].value("delays", Json::object())
                            : Json::object();
    if (perUrl.is_object() && perUrl.contains(url)) {
        const Json& scripted = perUrl[url];
        // A plain number is the measured delay; an object can also describe a failure.
        if (scripted.is_number_integer()) {
            delay["value"] = scripted;
        } else if (scripted.is_object()) {
            // A failed test with the core's own error text and the phase it stopped in; "delayMs"
            // holds the reply back that long.
            for (const char* key : {"value", "err", "phase"}) {
                if (scripted.contains(key)) {
                    delay[key] = scripted[key];
                }
            }
            delayMs = scripted.value("delayMs", 0);
        } else if (scripted == "empty") {
            return "";
        } else {
            // Any other scripted value, such as null, means that the test is never answered.
            silent = true;
        }
        return delay.dump();
    }
    // A refusing node fails while dialling and a stalling one while reading. The timeout is
    // reported at once, without waiting for the time to pass.
    const NodeBehaviour behaviour = behaviourOf(QString::fromStdString(name));
    if (behaviour.kind == NodeBehaviour::Kind::pass) {
        delay["value"] = nodes.is_object() && nodes.contains(name) ? nodes[name].value("delay", DEFAULT_DELAY_MS)
                                                                   : DEFAULT_DELAY_MS;
    } else {
        delay["phase"] = behaviour.kind == NodeBehaviour::Kind::refuse ? "dial" : "read";
        delay["err"] = behaviour.kind == NodeBehaviour::Kind::refuse ? "conn_refused" : "timeout";
    }
    return delay.dump();
}

// Works like delayOf() for data probes, with two more choices: a list of answers used in turn, and
// "hold", which keeps the answer back until it is released.
Json CoreProgram::probeOf(const Json& params, bool& silent, bool& held) {
    const std::string name = textOf(params, "proxy-name");
    const std::string url = textOf(params, "test-url");
    const Json nodes = _scenario.value("nodes", Json::object());
    const Json perUrl = nodes.is_object() && nodes.contains(name) && nodes[name].is_object()
                            ? nodes[name].value("probes", Json::object())
                            : Json::object();
    if (perUrl.is_object() && perUrl.contains(url)) {
        Json scripted = perUrl[url];
        if (scripted.is_array()) {
            // Here an empty list means no answer at all, unlike in takeOverride(), where it means
            // nothing is scripted.
            if (scripted.empty()) {
                silent = true;
                return nullptr;
            }
            // Each pair of node and URL has its own counter, so probes of one node do not use up
            // another's answers. The last entry repeats.
            const std::size_t use = _probeUse[name + '\n' + url]++;
            // The entry is copied before the assignment because it lives inside the list that is
            // being replaced.
            scripted = Json(scripted[std::min(use, scripted.size() - 1)]);
        }
        if (!scripted.is_object() || scripted.value("silent", false)) {
            silent = true;
            return nullptr;
        }
        held = scripted.value("hold", false);
        // "hold" is an instruction to this program, so it is taken out before the answer goes to
        // the client.
        scripted.erase("hold");
        return scripted;
    }
    const NodeBehaviour behaviour = behaviourOf(QString::fromStdString(name));
    const bool fresh = params.is_object() && params.value("fresh-conn", false);
    switch (behaviour.kind) {
    case NodeBehaviour::Kind::pass:
        // Reports at least what was asked for: a "min-bytes" of 50000 gives 50000 bytes, while
        // 1000 gives the usual 16384.
        return {{"ok", true},
                {"bytes", std::max(HEALTHY_PROBE_BYTES, params.value("min-bytes", qint64{0}))},
                {"ms", DEFAULT_DELAY_MS},
                {"status", 200},
                {"reuse", fresh ? "fresh" : "reused"}};
    case NodeBehaviour::Kind::stall:
        // The bytes are those let through before the stall, and the time is the request's own
        // timeout.
        return {{"ok", false},
                {"bytes", behaviour.stallAfter},
                {"ms", params.value("timeout", 0)},
                {"phase", "read"},
                {"err", "timeout"}};
    case NodeBehaviour::Kind::refuse:
        break;
    }
    return {{"ok", false}, {"bytes", 0}, {"ms", 1}, {"phase", "dial"}, {"err", "conn_refused"}};
}

// Unlike takeOverride(), a list here runs out: with two entries the third call gets null and is
// answered normally. This lets a test fail an operation a fixed number of times and then recover.
Json CoreProgram::takeSchedulerFault(const std::string& op) {
    const Json faults = _scenario.value("schedulerFaults", Json::object());
    if (!faults.is_object() || !faults.contains(op)) {
        return nullptr;
    }
    const Json& entry = faults[op];
    if (!entry.is_array()) {
        return entry;
    }
    const std::size_t use = _schedulerFaultUse[op]++;
    return use < entry.size() ? entry[use] : Json();
}

// Reads the state at the moment of the call, so a handler must change _scheduler before it builds
// its reply.
Json CoreProgram::schedulerReply(bool ok, const std::string& code) const {
    return {{"ok", ok},
            {"code", code},
            {"generation", _scheduler.generation},
            {"revision", _scheduler.revision},
            {"config_sha256", _scheduler.configSha256},
            {"context", _scheduler.context}};
}

// A client first binds a context to the loaded configuration and then installs a policy for that
// context. Scripted faults are looked up first, and a silent, invalid or coded one ends the call
// before the state can change.
Json CoreProgram::schedulerPolicy(const Json& request, bool& silent) {
    const std::string op = textOf(request, "op");
    const Json fault = takeSchedulerFault(op);
    const auto faultFlag = [&fault](const char* key) { return fault.is_object() && fault.value(key, false); };
    if (faultFlag("silent")) {
        silent = true;
        return nullptr;
    }
    // This reply lacks the generation, revision, hash and context that the others carry.
    if (faultFlag("invalid")) {
        return {{"ok", true}, {"code", op}};
    }
    if (fault.is_object() && fault.contains("code")) {
        // A scripted code counts as a refusal unless the fault sets "ok" itself.
        return schedulerReply(fault.value("ok", false), fault["code"].get<std::string>());
    }
    if (op == "status") {
        if (_scheduler.generation == 0) {
            return schedulerReply(false, "no_config");
        }
        return schedulerReply(true, "ok");
    }
    // A request must name both the generation and the hash of the loaded configuration. Generation
    // 0 means that none is loaded, so it never counts as current.
    const bool current = request.value("generation", Json()) == Json(_scheduler.generation) &&
                         textOf(request, "config_sha256") == _scheduler.configSha256 && _scheduler.generation > 0;
    if (op == "bind") {
        if (!current) {
            return schedulerReply(false, "stale_config");
        }
        const std::string context = textOf(request, "context");
        // Binding the same context again keeps its policy, so a client may repeat a bind; a
        // different context starts at revision 0 with nothing blocked.
        if (context != _scheduler.context) {
            _scheduler.context = context;
            _scheduler.revision = 0;
            _scheduler.expiresAtMs = 0;
            _scheduler.blocked = Json::array();
        }
        // The bind has taken effect and only its reply is lost, whereas the "silent" fault above
        // leaves the state untouched.
        if (faultFlag("silentEffect")) {
            silent = true;
            return nullptr;
        }
        return schedulerReply(true, "bound");
    }
    if (op == "install") {
        if (!current || textOf(request, "context") != _scheduler.context) {
            return schedulerReply(false, "stale_binding");
        }
        const Json revision = request.value("revision", Json());
        const Json expires = request.value("expires_at_ms", Json());
        const Json blocked = request.value("blocked", Json());
        // All three fields are checked before any is stored, so a bad request leaves the previous
        // policy whole.
        if (!revision.is_number_integer() || !expires.is_number_integer() || !blocked.is_array()) {
            return schedulerReply(false, "invalid_request");
        }
        // Has to be compared before the fields are overwritten. A repeated install succeeds as
        // well and differs only in its code; revisions are not compared for order, so a lower one
        // is accepted.
        const bool same = revision.get<qint64>() == _scheduler.revision && expires.get<qint64>() == _scheduler.expiresAtMs &&
                          blocked == _scheduler.blocked;
        _scheduler.revision = revision.get<qint64>();
        _scheduler.expiresAtMs = expires.get<qint64>();
        _scheduler.blocked = blocked;
        Json reply = schedulerReply(true, same ? "already_installed" : "installed");
        // Only the reply is altered: with revision 7 and an offset of -1 the client reads 6 while
        // the state keeps 7.
        if (fault.is_object() && fault.contains("revisionOffset")) {
            reply["revision"] = _scheduler.revision + fault["revisionOffset"].get<qint64>();
        }
        return reply;
    }
    return schedulerReply(false, "unknown_op");
}

// Sends the held probe answers, of one node or (empty) all, in the order they came.
int CoreProgram::release(const std::string& node) {
    int released = 0;
    std::vector<HeldAnswer> kept;
    // Takes the whole list out first; answers for other nodes are put back below in their old
    // order.
    for (HeldAnswer& answer : std::exchange(_held, {})) {
        if (!node.empty() && answer.node != node) {
            kept.push_back(std::move(answer));
            continue;
        }
        // An answer whose socket is gone is discarded but still counted as released.
        if (answer.socket) {
            writeLine(answer.socket, answer.line);
        }
        ++released;
    }
    _held = std::move(kept);
    return released;
}

// The scenario picks the outcome: "never" reports success without opening anything, "refuse" fails
// in openListener(), and "open" listens now or after "listenerDelayMs". A delayed start answers
// true before it is known whether the port can be opened.
bool CoreProgram::startListener() {
    const std::string mode = _scenario.value("listener", std::string("open"));
    if (mode == "never") {
        return true;
    }
    const int delayMs = _scenario.value("listenerDelayMs", 0);
    if (mode == "open" && delayMs > 0) {
        // Each delayed start takes a new number, and so does a stop. A timer that finds a newer
        // one does nothing, so only the latest start opens the port.
        const quint64 generation = ++_listenerGeneration;
        QTimer::singleShot(delayMs, this, [this, generation] {
            if (generation == _listenerGeneration) {
                openListener();
            }
        });
        return true;
    }
    return openListener();
}

bool CoreProgram::openListener() {
    // Read again here because the scenario may have changed while a delayed start was waiting.
    if (_scenario.value("listener", std::string("open")) == "refuse") {
        return false;
    }
    quint16 port = _configuredPort;
    // A port from setupConfig or updateConfig wins; the scenario's "mixedPort" only fills in when
    // none was given.
    if (port == 0) {
        port = _scenario.value("mixedPort", quint16{0});
    }
    if (!_proxy.listen(port)) {
        qWarning("test core: mixed port %u: %s", port, qPrintable(_proxy.errorString()));
        return false;
    }
    return true;
}

// ---- control port ---------------------------------------------------------------------------

void CoreProgram::onControlConnection() {
    while (auto* socket = _control.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onControlData(socket); });
        // The socket is deleted once its connection ends, after which the QPointer held for a late
        // reply is null.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void CoreProgram::onControlData(QTcpSocket* socket) {
    // One signal may bring several commands or part of one. Whole lines are handled in turn, and a
    // partial line stays in the socket until the rest arrives.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        const Json command = Json::parse(line.toStdString(), nullptr, false);
        // The reply can come after this function has returned, as for "connect", and the socket
        // may be gone by then.
        QPointer<QTcpSocket> guard = socket;
        handleControl(command, [guard](Json reply) {
            if (guard) {
                // Journal lines are raw client input that may not be valid UTF-8, so bad bytes are
                // replaced instead of making dump() throw.
                guard->write(QByteArray::fromStdString(reply.dump(-1, ' ', false, Json::error_handler_t::replace)));
                guard->write("\n", 1);
                guard->flush();
            }
        });
    }
}

// Runs one command and answers it through `respond`. Most answers are immediate, but "connect"
// hands the callback to connectToClient(), which calls it when the connection succeeds or fails.
// Input that is not a JSON object gets an empty name and so ends as an unknown command.
void CoreProgram::handleControl(const Json& command, Respond respond) {
    const std::string name = command.is_object() ? command.value("cmd", std::string()) : "";
    reloadScenario();
    // The reload has already happened above, so this only confirms that the new scenario is in
    // force.
    if (name == "reload") {
        respond({{"ok", true}});
    } else if (name == "connect") {
        connectToClient(std::move(respond));
    } else if (name == "end" || name == "reset") {
        Link* link = currentLink();
        if (!link) {
            respond({{"ok", false}, {"error", "no connection"}});
            return;
        }
        if (name == "reset") {
            // A zero linger turns the close into a reset.
            const linger option{1, 0};
            ::setsockopt(static_cast<int>(link->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option,
                         sizeof option);
            // The option must be set first, because abort() closes the descriptor and drops unsent
            // data. disconnectFromHost() below instead writes what is pending and then closes in
            // order.
            link->socket->abort();
        } else {
            link->socket->disconnectFromHost();
        }
        respond({{"ok", true}, {"connection", link->number}});
    } else if (name == "send") {
        Link* link = currentLink();
        if (link) {
            // Base64 lets a test send any bytes, including partial or broken lines; no line end is
            // added.
            link->socket->write(QByteArray::fromBase64(QByteArray::fromStdString(command.value("base64", ""))));
            // Filler between the head and the tail, queued and sent as the socket drains.
            const QByteArray filler(1 << 20, 'x');
            // A fill of 2500000 bytes is written as two blocks of 1048576 and one of 402848.
            for (qint64 left = command.value("fill", qint64(0)); left > 0; left -= filler.size()) {
                link->socket->write(filler.constData(), std::min<qint64>(left, filler.size()));
            }
            link->socket->write(QByteArray::fromBase64(QByteArray::fromStdString(command.value("tailBase64", ""))));
            link->socket->flush();
        }
        respond({{"ok", link != nullptr}});
    } else if (name == "event") {
        respond({{"ok", emitEvent(command.value("type", std::string()), command.value("data", Json()))}});
    } else if (name == "log") {
        // With logging off nothing is sent and the command still succeeds; "sent" tells the two
        // cases apart.
        const bool sent =
            _logging && emitEvent("log", {{"LogLevel", command.value("level", Json())}, {"Payload", command.value("payload", "")}});
        respond({{"ok", true}, {"sent", sent}});
    } else if (name == "release") {
        respond({{"ok", true}, {"released", release(command.value("node", std::string()))}});
    } else if (name == "journal") {
        respond({{"ok", true}, {"lines", _journal}});
    } else if (name == "state") {
        respond({{"ok", true}, {"state", snapshot()}});
    } else if (name == "exit") {
        respond({{"ok", true}});
        const int code = command.value("code", 0);
        // Runs on a later pass of the event loop, after the reply above has been written.
        QTimer::singleShot(0, this, [code] { QCoreApplication::exit(code); });
    } else {
        respond({{"ok", false}, {"error", "unknown command: " + name}});
    }
}

// Flow proofs as the core answers them, over the connections the scenario's "flowProof" says were
// served through its TUN stack: {"served": [{"source", "destination", "bytes"}] (or "servedFile":
// a file holding that list, read at each message), "faults": {op:
// {"delayMs": n, "silent": true, "oversized": true, "scope": text, "bytes": n, "withBytes": true}}}.
// A token is confirmed only for a bound connection that was served, with that connection's bytes.
std::string CoreProgram::flowProof(const Json& request, int& delayMs, bool& silent) {
    const Json proofs = _scenario.value("flowProof", Json::object());
    const std::string operation = textOf(request, "operation");
    const std::string token = textOf(request, "token");
    const Json fault = proofs.value("faults", Json::object()).value(operation, Json::object());
    delayMs = fault.value("delayMs", 0);
    Json served = proofs.value("served", Json::array());
    if (proofs.contains("servedFile")) {
        QFile file(QString::fromStdString(textOf(proofs, "servedFile")));
        served = file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString(), nullptr, false) : Json::array();
        if (!served.is_array()) {
            served = Json::array();
        }
    }
    const auto known = _flowTokens.find(token);
    Json reply = {{"state", "refused"}};
    if (operation == "arm") {
        char armed[65];
        // The counter is padded to 64 hexadecimal digits, which with the closing zero byte fill
        // the 65-byte buffer: 10 becomes 63 zeros and an "a".
        std::snprintf(armed, sizeof armed, "%064x", ++_flowTokensArmed);
        // -1 marks a token that is armed but not yet bound to a connection.
        _flowTokens[armed] = -1;
        reply = {{"state", "armed"}, {"token", armed}};
    } else if (operation == "bind" && known != _flowTokens.end()) {
        for (std::size_t i = 0; i < served.size(); ++i) {
            if (textOf(served[i], "source") == textOf(request, "source") &&
                textOf(served[i], "destination") == textOf(request, "destination")) {
                // The binding is an index into the served list, so a "servedFile" must keep this
                // entry in its place until the token is verified. If several entries match, the
                // last one counts; if none does, the reply stays "refused" and the token stays
                // usable.
                known->second = static_cast<int>(i);
                reply = {{"state", "bound"}};
            }
        }
    } else if ((operation == "verify" || operation == "verify_partial") && known != _flowTokens.end() &&
               known->second >= 0) {
        reply = {{"state", "observed"},
                 {"scope", operation == "verify" ? "tun_tcp_proxy_v1" : "tun_tcp_proxy_partial_v1"},
                 {"bytes", served[std::size_t(known->second)].value("bytes", 0)}};
        // A token proves one connection once, so a second verify is refused. The erase comes last
        // because it invalidates the iterator that the reply was read through.
        _flowTokens.erase(known);
    } else if (operation == "verify_context" && known != _flowTokens.end()) {
        reply = {{"state", "context_observed"}, {"scope", "tun_config_v1"}};
        _flowTokens.erase(known);
    } else if (operation == "cancel") {
        // Cancelling an unknown or already used token succeeds too, so a client may repeat it.
        if (known != _flowTokens.end()) {
            _flowTokens.erase(known);
        }
        reply = {{"state", "cancelled"}};
    }
    // The scope is altered only in a reply that has one, whereas "bytes" is added to any reply,
    // even a refusal.
    if (fault.contains("scope") && reply.contains("scope")) {
        reply["scope"] = fault["scope"];
    }
    if (fault.contains("bytes")) {
        reply["bytes"] = fault["bytes"];
    }
    // Applied after "bytes", so with both faults set the reply says 1.
    if (fault.value("withBytes", false)) {
        reply["bytes"] = 1;
    }
    if (fault.value("oversized", false)) {
        reply["padding"] = std::string(1024, 'p');
    }
    // The token has already changed by now; only the reply is withheld.
    silent = fault.value("silent", false);
    return reply.dump();
}

// Collects the state for the control command "state". It changes nothing, so a test may ask for it
// repeatedly while waiting for a condition.
Json CoreProgram::snapshot() const {
    int open = 0;
    for (const auto& link : _links) {
        // Closed links stay in _links, so the live ones have to be counted by socket state.
        open += link->socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return {{"initialised", _initialised},
            {"homeDir", _homeDir.toStdString()},
            {"version", _version},
            {"logging", _logging},
            {"listenerPort", _proxy.isListening() ? _proxy.port() : 0},
            {"proxies", _proxies},
            {"all", _all},
            {"setups", _setups},
            {"scheduler",
             {{"config_sha256", _scheduler.configSha256},
              {"generation", _scheduler.generation},
              {"context", _scheduler.context},
              {"revision", _scheduler.revision},
              {"expires_at_ms", _scheduler.expiresAtMs},
              {"blocked", _scheduler.blocked}}},
            {"updates", _updates},
            {"proxied", _proxy.journal()},
            {"openConnections", open},
            {"openFlowTokens", [this] {
                 // Lists tokens armed or bound but not yet verified or cancelled, which shows a
                 // test whether the client left some behind.
                 Json tokens = Json::array();
                 for (const auto& [token, bound] : _flowTokens) {
                     tokens.push_back(token);
                 }
                 return tokens;
             }()},
            {"connectionsMade", _nextLink - 1},
            {"delayFlow", _delayFlow}};
}

}  // namespace test_core
