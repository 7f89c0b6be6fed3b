#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "common/log_level.h"
#include "support/fake_platform_backends.h"
#include "support/helper_stub.h"
#include "support/test_backend/test_backend.h"
#include "support/test_core/test_core.h"
#include "telemetry/analytics.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"

class AppContext;
class DialogService;
class LogSink;
class ManualClock;

// An endpoint of the gateway's lists on the test back end's listeners: provider "vps", path
// "/api/v1", the back end's port.
struct BackendEndpoint {
    int id = 1;
    QStringList ips{QStringLiteral("127.0.0.1")};
    // The name the back end's certificate carries.
    QString host = QStringLiteral("gw.vemra.test");
    // A DNS-over-HTTPS resolver of the endpoint's own; none: the pool's.
    std::optional<QString> doh;
};

// The whole client as tests build it: the real AppContext over the fake platform backends, a
// temporary home ("support", "tmp", "downloads" and "bin" under one root), the manual clock,
// and a loopback deployment whose helper is a HelperStub and whose core is the test core (linked
// as the core beside the client, with stand-in geo data and rule sets). Peers are checked
// through the real /proc, as the test core is a real child. The logger's lines are recorded
// instead of printed. Knobs: the test core's scenario (core()), the fakes' answers (fakes()),
// the helper's status (reportHelper), the clock, on request the test back end and the gateway's
// endpoints on it (pointGatewayAtBackend), and the shell (attachShell).
class TestApp {
public:
    // Which of the gateway's endpoint lists the back end's endpoint goes in.
    enum class GatewayLists { control, authAndControl };

    enum class Backend {
        none,
        // A test back end in this process, HTTPS on 127.0.0.1 and 127.0.0.2 at one port, whose
        // test CA the deployment trusts besides the system's.
        started,
        // As started, and the deployment's download targets lie on it too: the 1 MB file on its
        // first address, the speed-test download on its second. The client's own real-data probe
        // and the TUN observation rounds then go there.
        startedWithProbeTargets,
    };

    // The digest the helper stub's ping answers and the deployment expects.
    static inline const QByteArray HELPER_DIGEST = "5c1d7e9f02468ace13579bdf02468ace13579bdf02468ace13579bdf02468ace";
    // What the service manager's status query answers for the helper service.
    static constexpr auto HELPER_ACTIVE = "LoadState=loaded\nActiveState=active\n";
    static constexpr auto HELPER_INACTIVE = "LoadState=loaded\nActiveState=inactive\n";

    // `arguments` are the program's (the first is its name).
    explicit TestApp(const QStringList& arguments = {QStringLiteral("VemraClient")}, Backend backend = Backend::none);
    explicit TestApp(Backend backend) : TestApp({QStringLiteral("VemraClient")}, backend) {}
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    AppContext& context() { return *_context; }
    ManualClock& clock() { return *_clock; }
    FakePlatformBackends& fakes() { return _fakes; }
    TestCore& core() { return _core; }
    HelperStub& helperStub() { return _helperStub; }
    // The application signing key this client's deployment holds (made for this test) and the
    // test back end's signing gateway checks with.
    const QByteArray& appKey() const { return _appKey; }
    // The back end started with Backend::started or startedWithProbeTargets; null otherwise.
    TestBackend* backend() { return _backend.get(); }
    // What an Analytics of this application is made from (the fake install marker included).
    Analytics::Services analyticsServices();
    // What a crash-marker reporter or a crash reporter of this application is made from: the
    // context's analytics and outbox, the "crashes" folder of the support folder.
    NativeCrashMarkerReporter::Services crashMarkerServices();
    CrashReporter::Services crashReporterServices(NativeCrashMarkerReporter& markers);
    QString root() const { return _root.path(); }
    const QTemporaryDir& rootDir() const { return _root; }

    // What every status query of the service manager answers (inactive until told otherwise).
    void reportHelper(QByteArray systemctlOutput);

    // `endpoint` as the gateway's endpoint lists (an endpoint refresh's answer, a sign-in's lists)
    // carry it, on the back end's port (443 without a back end).
    Json backendEndpoint(const BackendEndpoint& endpoint = {}) const;
    // The client's gateway goes to the back end: its pool takes `endpoint` as the "control" list
    // (and the "auth" list, as asked), list version "v1".
    void pointGatewayAtBackend(GatewayLists lists = GatewayLists::control, const BackendEndpoint& endpoint = {});
    // The shell as the window attaches it: dialogs go to `dialogs` in this client's texts, and
    // status messages are appended to `notices` when given (dropped otherwise). Both outlive
    // this application.
    void attachShell(DialogService& dialogs, QStringList* notices = nullptr);

    // The port the core service listens on for its core.
    quint16 corePort();
    // Starts the test core as the client's own core: its connections are attached.
    bool startCore();
    bool startCoreAndWaitAttached();

    // Every line the logger wrote, without its "[APP] " prefix, in order.
    const QStringList& logLines() const { return _log->lines; }
    // Hands every later line of the logger, with its level and without its prefix, to `sink`
    // too (none: no longer), so a fixture keeps one record of its groups' and the
    // application's lines in the order they came.
    void copyLogTo(LogSink* sink) { _log->copy = sink; }

private:
    QTemporaryDir _root;
    QByteArray _appKey;
    HelperStub _helperStub;
    TestCore _core;
    // Outlives the context: the client's connections end before the server does.
    std::unique_ptr<TestBackend> _backend;
    FakePlatformBackends _fakes;
    ManualClock* _clock = nullptr;
    // Shared with the logger's console, which may write while the context goes.
    struct LogRecord {
        QStringList lines;
        LogSink* copy = nullptr;
    };
    std::shared_ptr<LogRecord> _log = std::make_shared<LogRecord>();
    std::unique_ptr<AppContext> _context;
};
