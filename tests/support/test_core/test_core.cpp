#include "support/test_core/test_core.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtNetwork/QNetworkProxy>

#include <algorithm>

#include "support/harness.h"

namespace {
constexpr auto SCENARIO_NAME = "scenario.json";
}  // namespace

TestCore::TestCore() {
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Puts a valid file in place before any core can start; no reload is sent, as _control is
    // still null.
    setScenario(Json::object());
}

TestCore::~TestCore() {
    // Covers only a child launched by start(). For an adopted core _process was never started, so
    // that core keeps running.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QString TestCore::programPath() { return QStringLiteral(VEMRA_TEST_CORE_PATH); }

QString TestCore::scenarioPath() const { return _dir.filePath(QString::fromLatin1(SCENARIO_NAME)); }

void TestCore::setScenario(Json scenario) {
    _scenario = std::move(scenario);
    // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old
    // scenario or the new one, never half of one.
    QSaveFile file(scenarioPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(_scenario.dump(2))) < 0 ||
        !file.commit()) {
        qFatal("TestCore: cannot write the scenario: %s", qPrintable(file.errorString()));
    }
    if (_control) {
        command({{"cmd", "reload"}});
    }
}

void TestCore::setAnswer(const std::string& method, Json answer) {
    // Works on a copy because setScenario replaces _scenario; indexing creates "methods" when it
    // is missing, and other methods keep their answers.
    Json scenario = _scenario;
    scenario["methods"][method] = std::move(answer);
    setScenario(std::move(scenario));
}

bool TestCore::start(quint16 clientPort, std::function<void(qint64 pid)> started, std::chrono::milliseconds deadline) {
    const QString controlFile = scenarioPath() + QStringLiteral(".ctl");
    // A file left by an earlier run would end the wait below at once and give an outdated port.
    QFile::remove(controlFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEMRA_TEST_CORE_SCENARIO"), scenarioPath());
    _process.setProcessEnvironment(env);
    _process.start(programPath(), {QString::number(clientPort)});
    if (!_process.waitForStarted(static_cast<int>(deadline.count()))) {
        return false;
    }
    if (started) {
        started(_process.processId());
    }
    // Stops early when the child dies; the second exists() check tells that case from success. The
    // deadline applies to each of the three waits separately, so 10 s can add up to about 30 s.
    if (!waitUntil([&] { return QFile::exists(controlFile) || _process.state() == QProcess::NotRunning; },
                   deadline) ||
        !QFile::exists(controlFile)) {
        return false;
    }
    return connectControl(deadline);
}

bool TestCore::adopt(std::chrono::milliseconds deadline) {
    // The control file must not be removed here, since the core may have written it already.
    const QString controlFile = scenarioPath() + QStringLiteral(".ctl");
    return waitUntil([&] { return QFile::exists(controlFile); }, deadline) && connectControl(deadline);
}

bool TestCore::connectControl(std::chrono::milliseconds deadline) {
    QFile file(scenarioPath() + QStringLiteral(".ctl"));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // With exceptions off, malformed text gives a discarded value, which fails is_object().
    const Json info = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!info.is_object() || !info.contains("port")) {
        return false;
    }
    _control = std::make_unique<QTcpSocket>();
    // Keeps an application-wide proxy set by the code under test away from the control connection.
    _control->setProxy(QNetworkProxy::NoProxy);
    _control->connectToHost(QHostAddress::LocalHost, info["port"].get<quint16>());
    return waitUntil([&] { return _control->state() == QAbstractSocket::ConnectedState; }, deadline);
}

bool TestCore::waitForExit(std::chrono::milliseconds deadline) {
    return waitUntil([&] { return _process.state() == QProcess::NotRunning; }, deadline);
}

TestCore::Json TestCore::command(const Json& request, std::chrono::milliseconds deadline) {
    if (!_control || _control->state() != QAbstractSocket::ConnectedState) {
        return {{"ok", false}, {"error", "test core not running"}};
    }
    // dump() without indentation escapes line breaks inside strings, so the added '\n' is the only
    // one and ends the request.
    _control->write(QByteArray::fromStdString(request.dump()) + '\n');
    if (!waitUntil([&] { return _control->canReadLine(); }, deadline)) {
        return {{"ok", false}, {"error", "no answer from the test core"}};
    }
    const Json reply = Json::parse(_control->readLine().toStdString(), nullptr, false);
    return reply.is_object() ? reply : Json{{"ok", false}, {"error", "bad answer"}};
}

bool TestCore::connect() { return command({{"cmd", "connect"}}).value("ok", false); }
bool TestCore::end() { return command({{"cmd", "end"}}).value("ok", false); }
bool TestCore::reset() { return command({{"cmd", "reset"}}).value("ok", false); }
bool TestCore::exit(int code) { return command({{"cmd", "exit"}, {"code", code}}).value("ok", false); }

bool TestCore::emitEvent(const std::string& type, Json data) {
    return command({{"cmd", "event"}, {"type", type}, {"data", std::move(data)}}).value("ok", false);
}

bool TestCore::emitRaw(const QByteArray& bytes) {
    // Base64 because a JSON string must be valid UTF-8, while these bytes may be anything.
    return command({{"cmd", "send"}, {"base64", bytes.toBase64().toStdString()}}).value("ok", false);
}

bool TestCore::emitFilled(const QByteArray& head, qint64 fill, const QByteArray& tail) {
    return command({{"cmd", "send"},
                    {"base64", head.toBase64().toStdString()},
                    {"fill", fill},
                    {"tailBase64", tail.toBase64().toStdString()}})
        .value("ok", false);
}

bool TestCore::log(const std::string& level, const std::string& payload) {
    return command({{"cmd", "log"}, {"level", level}, {"payload", payload}}).value("sent", false);
}

int TestCore::release(const std::string& node) {
    // -1 means the command failed, 0 that no answer was held.
    return command({{"cmd", "release"}, {"node", node}}).value("released", -1);
}

std::vector<TestCore::Received> TestCore::received() {
    std::vector<Received> lines;
    // A failed command gives an empty list, the same as a core that received nothing.
    for (const auto& line : command({{"cmd", "journal"}}).value("lines", Json::array())) {
        lines.push_back({line.value("connection", 0), line.value("text", std::string())});
    }
    return lines;
}

std::vector<TestCore::Json> TestCore::requests(const std::string& method) {
    std::vector<Json> found;
    for (const auto& line : received()) {
        Json request = Json::parse(line.text, nullptr, false);
        // Lines that are not JSON objects are skipped, so this can return fewer entries than
        // received().
        if (request.is_object() && (method.empty() || request.value("method", std::string()) == method)) {
            found.push_back(std::move(request));
        }
    }
    return found;
}

bool TestCore::waitForRequests(const std::string& method, std::size_t count, std::chrono::milliseconds deadline) {
    // Fetches the journal anew on each check and counts from its beginning: with two requests
    // already there, waiting for one more takes a count of 3.
    return waitUntil([&] { return requests(method).size() >= count; }, deadline);
}

TestCore::Json TestCore::state() { return command({{"cmd", "state"}}).value("state", Json::object()); }

quint16 TestCore::mixedPort() { return state().value("listenerPort", quint16{0}); }

int TestCore::delayPeak(const std::string& url) {
    int waiting = 0;
    int peak = 0;
    for (const Json& step : state().value("delayFlow", Json::array())) {
        if (step.value("url", std::string()) == url) {
            // Replays the flow in order: in, in, out, in gives 1, 2, 1, 2 waiting, so the peak is
            // 2.
            waiting += step.value("dir", std::string()) == "in" ? 1 : -1;
            peak = std::max(peak, waiting);
        }
    }
    return peak;
}
