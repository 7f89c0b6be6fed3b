#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "mixed_proxy.h"

// The test core's program: connects back to the client's port, answers the core protocol from
// the scenario file named by VEMRA_TEST_CORE_SCENARIO (read again whenever it changes), keeps
// group state, runs the mixed proxy port, and obeys the test through a control port on
// 127.0.0.1 whose number and the pid it writes beside the scenario ("<scenario>.ctl").
// The scenario keys are described in test_core.h, the harness tests use.
namespace test_core {

using Json = nlohmann::ordered_json;

class CoreProgram : public QObject {
    Q_OBJECT
public:
    CoreProgram(quint16 clientPort, QString scenarioPath, QObject* parent = nullptr);

    // Opens the control port, writes the control file and connects as the scenario says.
    bool start(QString& error);

private:
    struct Link {
        int number = 0;
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        bool lastWasCr = false;
    };
    struct Answer {
        Json data;
        Json code = 0;
        bool omitCode = false;
        bool silent = false;
        bool exitAfter = false;
        bool held = false;  // kept until the test releases it
        int delayMs = 0;
        std::string delayUrl;  // a delay test's URL, noted when its reply is sent
    };
    struct HeldAnswer {
        std::string node;
        QPointer<QTcpSocket> socket;
        QByteArray line;
    };
    using Respond = std::function<void(Json)>;

    // scenario
    void reloadScenario();
    Json takeOverride(const std::string& method);

    // the link to the client
    void connectToClient(Respond whenDone = {});
    Link* currentLink();
    void onLinkData(Link* link);
    void handleLine(Link* link, const QByteArray& line);
    void handleRequest(Link* link, const Json& request);
    Answer healthyAnswer(const std::string& method, const Json& data);
    void writeLine(QTcpSocket* socket, const QByteArray& line);
    bool emitEvent(const std::string& type, const Json& data);

    // control port
    void onControlConnection();
    void onControlData(QTcpSocket* socket);
    void handleControl(const Json& command, Respond respond);
    Json snapshot() const;

    // state
    Json readSetupConfig(const Json& params, std::string& error);
    void groupsFromConfig(const Json& config);
    void applySelection(const Json& selectedMap);
    Json proxiesReply();
    Route routeNow() const;
    Route routeThroughGroups() const;
    NodeBehaviour behaviourOf(const QString& node) const;
    std::string changeProxy(const Json& params);
    // The delay test's answer; silent when the node's entry says so for the URL.
    // The reply text of a delay test ("" for a scripted empty reply), with its scripted wait.
    Json delayOf(const Json& params, bool& silent, int& delayMs) const;
    // The data probe's answer; the node's entry may script it per URL and call, keep it
    // silent or hold it until released.
    Json probeOf(const Json& params, bool& silent, bool& held);
    int release(const std::string& node);
    // The schedulerPolicy action: status, bind and install over the loaded configuration.
    Json schedulerPolicy(const Json& request, bool& silent);
    // The scenario's fault for the next call of a schedulerPolicy op; null when none.
    Json takeSchedulerFault(const std::string& op);
    Json schedulerReply(bool ok, const std::string& code) const;
    bool startListener();
    bool openListener();
    // The tunFlowProof action: the reply text (empty when silent) for one flow-proof message.
    std::string flowProof(const Json& request, int& delayMs, bool& silent);

    quint16 _clientPort;
    QString _scenarioPath;
    Json _scenario = Json::object();
    std::string _scenarioStamp;
    Json _scenarioGroups;  // the "groups" value the group state was last taken from
    std::map<std::string, std::size_t> _overrideUse;
    std::map<std::string, std::size_t> _probeUse;  // node and URL to the probes answered
    std::vector<HeldAnswer> _held;
    // Delay tests as they came and as their replies left: {"in"|"out", url}, in order.
    Json _delayFlow = Json::array();

    QTcpServer _control;
    std::vector<std::unique_ptr<Link>> _links;
    int _nextLink = 1;
    Json _journal = Json::array();

    bool _initialised = false;
    QString _homeDir;
    Json _version;
    bool _logging = false;
    Json _proxies = Json::object();
    Json _all = Json::array();
    Json _setups = Json::array();
    Json _updates = Json::array();
    int _proxiesRequests = 0;  // getProxies requests answered so far
    quint16 _configuredPort = 0;
    MixedProxy _proxy;
    quint64 _listenerGeneration = 0;  // a stop cancels a late opening
    // What the scheduler's core side holds: the loaded configuration's digest and load count,
    // the bound context and the installed policy. A load drops the binding and the policy.
    struct SchedulerCoreState {
        std::string configSha256;
        qint64 generation = 0;
        std::string context;
        qint64 revision = 0;
        qint64 expiresAtMs = 0;
        Json blocked = Json::array();
    };
    SchedulerCoreState _scheduler;
    std::map<std::string, std::size_t> _schedulerFaultUse;
    // Flow-proof tokens armed and neither confirmed nor cancelled, with the index of the served
    // connection each is bound to (-1 before a bind).
    std::map<std::string, int> _flowTokens;
    int _flowTokensArmed = 0;
};

}  // namespace test_core
