#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpSocket>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// TestCore runs the test core (tests/support/test_core) as a child process and drives it: it
// writes the scenario, reads the core's journal of received lines and state, and tells it to
// connect, end, reset, exit or send events and raw lines. Every wait has a real-time deadline
// and spins the event loop, so the client under test keeps running meanwhile.
//
// Scenario keys (all optional; the file is read again whenever it changes):
//   "connect":        "immediate" (default), "manual" (only on connect()) or "never"
//   "connectDelayMs": delay of the immediate connection
//   "connectTwice":   the immediate connection is followed by a second one
//   "methods":        {method: answer | [answer, ...]}; a list answers one per call, its last
//                     element repeating. An answer is {"data": value} (replaces the healthy one),
//                     {"silent": true}, {"delayMs": n}, {"code": value} ("code" -1 with a text
//                     "data" is a failure; null is written as null), {"omitCode": true}.
//                     Without "data" the healthy answer is used with the other keys.
//   "groups":         {"form": "wrapped"|"flat", "proxies": {name: entry}, "all": [names]}; the
//                     group state getProxies reports and changeProxy moves. Without it the
//                     groups come from "config.yaml" at setupConfig (with DIRECT, REJECT, GLOBAL).
//   "routingGroup":   the group whose chosen node carries the mixed port's connections
//                     (default GLOBAL, else the first group)
//   "nodes":          {name: {"behaviour": "pass"|"stall"|"refuse", "stallAfter": n, "delay": ms,
//                     "broken": true (a stall of nothing: the node answers nothing),
//                     "delays": {url: ms | -1 | "silent" | "empty" | {"value", "err", "phase",
//                     "delayMs"}}, ("empty": a reply with the empty text; "delayMs": the reply
//                     that much later),
//                     "probes": {url: answer | [answer, ...]}}}
//                     "delays" and "probes" script asyncTestDelay and asyncProbeData per test URL
//                     (other URLs follow the behaviour). A probe answer is the core's reply
//                     object {"ok", "bytes", "ms", "phase", "err", "status", "reuse"}, or
//                     {"silent": true}; with "hold": true it waits for release(). A list answers
//                     one per call of that node and URL, its last element repeating.
//   "listener":       "open" (default), "refuse" (startListener answers false) or "never"
//                     (startListener answers true and opens nothing)
//   "listenerDelayMs": startListener answers true at once and opens the port that much later
//   "remap":          {"host:port": "host:port"}: the mixed port dials the second for the first
//   "hosts":          {"name": "address"}: the mixed port dials the address for a target of that
//                     host name (any case), at the target's port
//   "mixedPort":      the mixed port when neither "config.yaml" nor updateConfig named one
//   "providers":      the provider objects of getExternalProviders / getExternalProvider
//   "groupsAfter":    k: the first k getProxies requests are answered with no groups
//   "readBackAs":     {group: node}: getProxies reports the group's member as that node,
//                     whatever changeProxy did
//   "refuseChange":   {group: text}: changeProxy of the group answers the text and moves nothing
//   "schedulerFaults": {op: fault | [fault, ...]} for the schedulerPolicy ops "status", "bind",
//                     "install"; a list is used one per call of the op, healthy past its end. A
//                     fault is {"silent": true} (no reply), {"code": text, "ok": bool} (the
//                     healthy fields with that code, "ok" false unless given), {"invalid": true}
//                     (a reply without the required fields), {"revisionOffset": n} (install:
//                     the reply's revision moved by n) or {"silentEffect": true} (bind: takes
//                     effect, no reply).
// Healthy answers: initClash true (remembers "home-dir"), getIsInit after initClash, setupConfig
// reads "<home-dir>/config.yaml" and records "selected-map", "test-url", "awg-private-keys" and
// the configuration; validateConfig and getConfig read the named YAML file; deleteFile deletes
// the path (a folder with its content); startListener opens the mixed port on 127.0.0.1;
// getTraffic counts the mixed port's bytes;
// crash sends a crash event and exits with code 2; while startLog is on every request is logged.
// schedulerPolicy answers the JSON text {"ok", "code", "generation", "revision", "config_sha256",
// "context"}: every setupConfig load raises the generation, takes the SHA-256 of "config.yaml"
// and drops the bound context and the installed policy; status reports them ("no_config"
// before any load); bind of the current generation and digest sets the context ("bound");
// install for the bound context stores revision, "expires_at_ms" and "blocked" ("installed", or
// "already_installed" when all three are unchanged).
class TestCore {
public:
    using Json = nlohmann::ordered_json;
    struct Received {
        int connection = 0;  // 1 for the first connection the core made, 2 for the next ...
        std::string text;
    };

    TestCore();
    ~TestCore();
    TestCore(const TestCore&) = delete;
    TestCore& operator=(const TestCore&) = delete;

    static QString programPath();

    // Writes the scenario (atomically); a running core takes it before its next answer.
    void setScenario(Json scenario);
    const Json& scenario() const { return _scenario; }
    // Sets one method's answer in the scenario and writes it.
    void setAnswer(const std::string& method, Json answer);
    QString scenarioPath() const;
    QString folder() const { return _dir.path(); }

    // Starts the core with the client's port as its only argument; true once its control port
    // answers. `started` runs with the core's pid before the event loop turns again, so the
    // client can register its core before the core's connection is accepted.
    bool start(quint16 clientPort, std::function<void(qint64 pid)> started = {},
               std::chrono::milliseconds deadline = std::chrono::seconds{10});
    qint64 pid() const { return _process.processId(); }
    // Takes the control of a core that the client under test started with this scenario (the
    // environment's VEMRA_TEST_CORE_SCENARIO named it); true once connected to its control port.
    bool adopt(std::chrono::milliseconds deadline = std::chrono::seconds{10});
    bool isRunning() const { return _process.state() != QProcess::NotRunning; }
    bool waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds{5});
    int exitCode() const { return _process.exitCode(); }
    QProcess& process() { return _process; }

    // Opens one more connection to the client (late or second connection); true once connected.
    bool connect();
    // Closes the newest connection in order (end of input) or with a reset.
    bool end();
    bool reset();
    // Asks the core to exit with `code`.
    bool exit(int code = 0);

    // Sends an event line {"method": "message", "data": {"type", "data"}, "id": ""}.
    bool emitEvent(const std::string& type, Json data);
    // Sends bytes as they are (no line end added).
    bool emitRaw(const QByteArray& bytes);
    // Sends `head`, then `fill` bytes of 'x' made by the core, then `tail`: a line far larger
    // than the command channel should carry.
    bool emitFilled(const QByteArray& head, qint64 fill, const QByteArray& tail);
    // Sends a log event only while the client has logging on; answers whether it was sent.
    bool log(const std::string& level, const std::string& payload);

    // Sends the held probe answers of `node` (all of them for the empty name); answers how many.
    int release(const std::string& node = {});

    // Every line the core received, in order.
    std::vector<Received> received();
    // The requests received (parsed), of one method or of all.
    std::vector<Json> requests(const std::string& method = {});
    // Waits until `count` requests of `method` were received.
    bool waitForRequests(const std::string& method, std::size_t count = 1,
                         std::chrono::milliseconds deadline = std::chrono::seconds{5});
    // The core's state: initialised, homeDir, version, logging, listenerPort, proxies, all,
    // setups, updates, scheduler ({config_sha256, generation, context, revision, expires_at_ms,
    // blocked}), proxied (the mixed port's connections), openConnections, connectionsMade,
    // delayFlow (every delay test as it came and as its reply left: {"dir": "in"|"out", "url"}).
    Json state();
    quint16 mixedPort();
    // The most delay tests of `url` that were ever waiting for their replies at once.
    int delayPeak(const std::string& url);

private:
    Json command(const Json& request, std::chrono::milliseconds deadline = std::chrono::seconds{5});
    // Connects to the control port the running core wrote beside the scenario.
    bool connectControl(std::chrono::milliseconds deadline);

    QTemporaryDir _dir;
    Json _scenario = Json::object();
    QProcess _process;
    std::unique_ptr<QTcpSocket> _control;
};
