/*
 * Builds a whole client for one test, with its gateway on loopback addresses, and lets the test
 * steer it. The constructor first prepares what the client finds at its start (folders, the linked
 * core, assets, the fakes' answers), then fills in one Deployment, and last moves that, the fake
 * backends and the clock into the AppContext. The other methods work on that context: they hand
 * out its services, point its gateway at the back end, attach a shell or start the test core.
 */
#include "support/test_app.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "app/app_context.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "common/random.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "platform/fake/fake_folders.h"
#include "platform/fake/fake_process_runner.h"
#include "gateway/endpoint_pool.h"
#include "gateway/gateway_client.h"
#include "platform/linux/proc_peer_lookup.h"
#include "providers/global_state.h"
#include "storage/app_path.h"
#include "support/harness.h"
#include "support/test_ca.h"

namespace {

// The logger's console prefix, taken off the recorded lines.
constexpr auto LINE_PREFIX = "[APP] ";

// The geo data and rule sets the core controller seeds the core's home with.
constexpr const char* ASSETS[] = {"data/GEOIP.metadb", "data/GEOIP.dat",           "data/GEOSITE.dat",
                                  "data/ASN.mmdb",     "ruleset/refilter_domains.lst", "ruleset/refilter_ipsum.lst"};

// QFile creates no folders, so the parent path is made first; an existing file is overwritten.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

// The gateway's outside addresses on the back end's listeners (127.0.0.1 and 127.0.0.2), so
// nothing a test starts leaves the loopback; without a back end nothing answers there.
void pointGatewayAtLoopback(Deployment& deployment, quint16 port) {
    // For port 8443 this is ":8443", put between a host and a path wherever the deployment wants a
    // whole URL.
    const QString origin = QStringLiteral(":") + QString::number(port);
    deployment.gatewayEdgeAddress = QStringLiteral("127.0.0.1");
    deployment.gatewayServerAddress = QStringLiteral("127.0.0.2");
    deployment.gatewayCloudflareAddresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    deployment.gatewayCloudflareResolver = QStringLiteral("https://127.0.0.1") + origin + QStringLiteral("/dns-query");
    deployment.gatewaySeedResolvers = {QStringLiteral("https://127.0.0.1") + origin + QStringLiteral("/resolve"),
                                       QStringLiteral("https://127.0.0.2") + origin + QStringLiteral("/resolve")};
    deployment.gatewayPort = port;
    deployment.gatewayRescueSources = QStringLiteral("https://127.0.0.1") + origin + QStringLiteral("/fallback/rescue-endpoints.bin");
    deployment.gatewayObjectStorageHost = QStringLiteral("127.0.0.1") + origin;
    deployment.internetProbeAddress = QStringLiteral("127.0.0.1");
    deployment.internetProbePort = port;
}

// Must equal the number of entries in cfSampleRanges below, because the seed loop uses it to index
// that list with at().
constexpr int LOOPBACK_CF_RANGES = 8;
constexpr int LOOPBACK_CF_SEEDS = 28;

}  // namespace

TestApp::TestApp(const QStringList& arguments, Backend backend) : _fakes(_root.path()) {
    // The stub answers with the very digest the deployment expects below; change one and the other
    // has to follow.
    _helperStub.setRoute("GET /ping", {200, HELPER_DIGEST});
    QDir().mkpath(_fakes.folders->support);
    QDir().mkpath(_fakes.folders->temporary);
    QDir().mkpath(_fakes.folders->executable);
    const QString bin = _fakes.folders->executable;
    // A link, not a copy: the client finds the test core beside its own executable under this
    // name.
    QFile::link(TestCore::programPath(), QDir(bin).filePath(QStringLiteral("VemraClientCore")));
    for (const char* asset : ASSETS) {
        writeFile(QDir(bin).filePath(QString::fromLatin1(AppContext::ASSETS_FOLDER) + u'/' + QString::fromLatin1(asset)),
                  QByteArray("asset ") + QFileInfo(QString::fromLatin1(asset)).fileName().toLatin1());
    }
    // The test core is a real child: its peers are checked as the client checks them.
    _fakes.backends.peerLookup = std::make_unique<ProcPeerLookup>();
    // The line above put the real lookup where the fake one was, so the fakes' own pointer is
    // cleared.
    _fakes.peerLookup = nullptr;
    // Set before the context exists, so its first status query already finds an answer.
    reportHelper(HELPER_INACTIVE);

    Deployment deployment{.helperPort = _helperStub.port(), .expectedCoreDigest = HELPER_DIGEST};
    // The optimiser's ranges keep the real prefix lengths on loopback blocks no listener uses;
    // its seeds lie inside them.
    deployment.cfSampleRanges = {QStringLiteral("127.8.0.0/13"),   QStringLiteral("127.16.0.0/14"),
                                 QStringLiteral("127.24.0.0/13"),  QStringLiteral("127.32.0.0/15"),
                                 QStringLiteral("127.40.0.0/18"),  QStringLiteral("127.40.64.0/18"),
                                 QStringLiteral("127.48.0.0/20"),  QStringLiteral("127.48.16.0/20")};
    deployment.cfSeedAddresses.clear();
    for (int i = 0; i < LOOPBACK_CF_SEEDS; ++i) {
        const QString base = deployment.cfSampleRanges.at(i % LOOPBACK_CF_RANGES).section(u'.', 0, 2);
        deployment.cfSeedAddresses.push_back(base + u'.' + QString::number(1 + (i / LOOPBACK_CF_RANGES) * 16));
    }
    // A key of this test's own: no build's key is ever used.
    _appKey = SystemRandom().bytes(32);
    // The deployment carries the key as hex text while the back end's gateway takes the raw bytes;
    // both come from _appKey so that the two sides agree.
    deployment.appSigningKey = QString::fromLatin1(_appKey.toHex());
    if (backend != Backend::none) {
        // Started before the addresses are filled in, since its port goes into most of them.
        _backend = std::make_unique<TestBackend>(TestBackend::https());
        _backend->gateway().setAppKey(_appKey);
        deployment.extraCaCertificates = {TestCa::instance().caCertificate()};
        deployment.cfProbePort = _backend->port();
        // A test intake key: delivery is on and goes to the back end's intake.
        deployment.analyticsApiKey = QStringLiteral("0123456789abcdef0123456789abcdef");
        deployment.analyticsEuUrl = _backend->url(test_backend::AnalyticsIntake::PATH).toString();
        deployment.analyticsUsUrl = deployment.analyticsEuUrl;
        // The live-support chat's embed page is the back end's too.
        deployment.crispEmbedHost = QStringLiteral("127.0.0.1:") + QString::number(_backend->port());
    }
    // This case also passed through the block above, so _backend is set here.
    if (backend == Backend::startedWithProbeTargets) {
        const QString port = QString::number(_backend->port());
        deployment.probeTargetHosts = {QStringLiteral("127.0.0.1:") + port, QStringLiteral("127.0.0.1:") + port,
                                       QStringLiteral("127.0.0.2:") + port};
    }
    // Without a back end the port is 443, which keeps the URLs well formed.
    pointGatewayAtLoopback(deployment, _backend ? _backend->port() : quint16{443});
    // Self-update's mirror is the back end's second address.
    deployment.updateMirrorBase = QStringLiteral("https://127.0.0.2:") +
                                  QString::number(_backend ? _backend->port() : quint16{443}) + QStringLiteral("/mirror");

    auto clock = std::make_unique<ManualClock>();
    // Taken before the move below; the context owns the clock from then on, so the pointer is good
    // only while the context lives.
    _clock = clock.get();
    // The console callback holds its own share of the log record rather than `this`, so a line
    // written during teardown still has somewhere to go.
    _context = std::make_unique<AppContext>(
        std::move(_fakes.backends), std::move(deployment),
        std::move(clock), std::make_unique<SystemRandom>(), arguments,
        [log = _log](const QString& line, LogLevel level) {
            // Lines without the prefix pass unchanged, and the copy sink receives the same
            // shortened text.
            const QString text = line.startsWith(QLatin1String(LINE_PREFIX)) ? line.mid(int(qstrlen(LINE_PREFIX))) : line;
            log->lines << text;
            if (log->copy != nullptr) {
                log->copy->log(text, level);
            }
        });
}

// The context goes first, while the core and the back end it talks to are still there. The core is
// then killed and waited for, so no child process outlives the test.
TestApp::~TestApp() {
    _context.reset();
    if (_core.isRunning()) {
        _core.process().kill();
        _core.waitForExit();
    }
}

// Everything here belongs to this application and its context, so what is built from it must be
// gone before the TestApp is.
Analytics::Services TestApp::analyticsServices() {
    return {.clock = *_clock,
            .preferences = _context->preferences(),
            .gateway = _context->gateway(),
            .installMarker = *_fakes.installMarker,
            .settings = analyticsSettingsOf(_context->deployment())};
}

NativeCrashMarkerReporter::Services TestApp::crashMarkerServices() {
    return {.clock = *_clock,
            .analytics = _context->analytics(),
            .outbox = _context->outbox(),
            .preferences = _context->preferences(),
            .log = _context->print(),
            .folder = _context->crashMarkers().folder(),
            .processId = QCoreApplication::applicationPid()};
}

// The caller supplies `markers`, usually built from crashMarkerServices(), so both reporters share
// one clock, analytics and outbox.
CrashReporter::Services TestApp::crashReporterServices(NativeCrashMarkerReporter& markers) {
    return {.clock = *_clock,
            .outbox = _context->outbox(),
            .analytics = _context->analytics(),
            .markers = markers,
            .log = _context->print()};
}

// Gives the same outcome to every command, whatever its program and arguments, and replaces any
// handler a test has set on the runner.
void TestApp::reportHelper(QByteArray systemctlOutput) {
    _fakes.processRunner->onRun = [systemctlOutput](const QString&, const QStringList&) {
        return ProcessOutcome{0, systemctlOutput, {}};
    };
}

Json TestApp::backendEndpoint(const BackendEndpoint& endpoint) const {
    Json ips = Json::array();
    for (const QString& ip : endpoint.ips) {
        ips.push_back(ip.toStdString());
    }
    Json made{{"id", endpoint.id}, {"provider", "vps"},
              {"ips", ips},        {"host", endpoint.host.toStdString()},
              {"path", "/api/v1"}, {"port", _backend ? _backend->port() : quint16{443}}};
    // The key is left out, not sent as null, when the endpoint has no resolver of its own.
    if (endpoint.doh) {
        made["doh"] = endpoint.doh->toStdString();
    }
    return made;
}

void TestApp::pointGatewayAtBackend(GatewayLists lists, const BackendEndpoint& endpoint) {
    const Json entry = backendEndpoint(endpoint);
    // The braces around `entry` make a list of one endpoint, the shape the pool takes for each
    // name.
    Json pool{{"control", {entry}}};
    if (lists == GatewayLists::authAndControl) {
        pool = Json{{"auth", {entry}}, {"control", {entry}}};
    }
    _context->gateway().pool().updateFrom(pool, QStringLiteral("v1"));
}

void TestApp::attachShell(DialogService& dialogs, QStringList* notices) {
    _context->global().attachShell(&dialogs, &_context->localizations());
    // Without `notices` the sink is not touched, so one set by an earlier call stays.
    if (notices != nullptr) {
        _context->global().setNotifierSink([notices](const QString& text) { *notices << text; });
    }
}

// Runs the service's coroutine to its end here; 0 stands for no port, which startCore() takes as
// failure.
quint16 TestApp::corePort() { return runTask(_context->coreService().listenerPort()).value_or(0); }

bool TestApp::startCore() {
    const quint16 port = corePort();
    // The child's pid is registered with the client's peer gate, which is how its connection is
    // known to come from the client's own core.
    return port != 0 && _core.start(port, [this](qint64 pid) { _context->peers().registerChild(pid); });
}

bool TestApp::startCoreAndWaitAttached() {
    // A core that did not start is not waited for.
    return startCore() && waitUntil([this] { return _context->coreService().isCompleted(); });
}
