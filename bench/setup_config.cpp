// The profile application (_setupConfig) over a large subscription (5,000 proxies, 300 groups,
// 30,000 rules), in two parts, each against its own baseline in the same run:
// - setup_client, the client's own part: the merge, the DPI trial, the manifest, the YAML text,
//   the atomic write of "config.yaml" and its read-back, each step on a worker as the pass runs
//   it, against the same steps called one after another on the calling thread;
// - setup_core, the round trip to the test core: getConfig (the core parses the profile and
//   sends it back) and setupConfig (the core loads "config.yaml") through the core link, against
//   the same two requests written and read as lines over a bare socket to the same test core.
// The whole pass through the core is reported too (setup_pass, no baseline). The counter
// max_stall_ms is the longest gap of a 1 ms timer on the loop.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "storage/app_path.h"
#include "account/awg_runtime_config.h"
#include "common/async/worker.h"
#include "common/json_parse.h"
#include "common/debouncer.h"
#include "config/make_real_profile_task.h"
#include "config/yaml.h"
#include "controller/core_controller_ext.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_config_jobs.h"
#include "controller/setup_controller_ext.h"
#include "telemetry/windows_recovery_actions.h"
#include "core/core_controller.h"
#include "database/database.h"
#include "models/core_protocol.h"
#include "models/profile_downloader.h"
#include "platform/fake/fake_folders.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "common/secure_random.h"
#include "selection/network_observation.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_selection.h"
#include "selection/scheduler_session.h"
#include "providers/global_state.h"
#include "support/bench_main.h"
#include "support/big_subscription.h"
#include "support/test_core_link.h"

namespace {

constexpr qint64 PROFILE_ID = 42;
// The client's part takes a few hundred milliseconds, a round trip through the test core a few
// seconds (the stand-in core reads YAML slowly): long enough for several iterations of each.
constexpr int CLIENT_PART_MIN_MS = 3000;
constexpr int CORE_PASS_MIN_MS = 15000;
// The whole pass has no baseline to be weighed against: a few passes show its cost.
constexpr int WHOLE_PASS_MIN_MS = 6000;

// No signed-in account: the big profile has no AWG recipes, and a recipe would find no account.
class NoDevices final : public AwgConfigurationSource {
public:
    QCoro::Task<AwgRuntimeConfig> prepareAwgConfiguration(Json config, bool isGatewayProfile) override {
        return prepareAwgRuntimeConfig(std::move(config), isGatewayProfile, [] { return false; }, {}, {});
    }
};

// The measured profile's file is in place: nothing is downloaded.
class NoDownloads final : public ProfileDownloader {
public:
    QCoro::Task<FileResponse> getFileResponseForUrl(QString) override {
        throw DownloadError(DownloadError::Kind::unknown, QStringLiteral("Unknown network error"));
        co_return FileResponse{};
    }
};

QCoro::Task<bool> stopListener() { co_return true; }
QCoro::Task<AuthorizeCode> noAuthorisation() { co_return AuthorizeCode::none; }
QCoro::Task<QString> secret() { co_return QStringLiteral("0123456789abcdef0123456789abcdef"); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// The client's profile application over its real cells and a SQLite file, linked to the test core.
struct SetupWorld {
    CoreLink link;
    QTemporaryDir root;
    QTemporaryDir assets;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [this] { return link.utils.id(); }};
    LogSink& quiet = link.quiet;
    CoreController controller{link.service, link.clock, paths, assets.path(), quiet, [](int) {}};
    Database database{[path = root.filePath(QStringLiteral("database.sqlite"))] { return path; }};
    ProviderContainer state{std::vector<Override>{overrideWithValue(databaseProvider, &database)}};
    Debouncer debouncer{link.clock};
    WindowsRecoveryActions recovery;
    OpenSslRandom secureRandom;
    NetworkObservation observation{link.clock};
    SchedulerSession schedulerSession{link.clock, secureRandom, observation};
    SchedulerHint hint{link.clock};
    SchedulerSelection scheduler{hint, schedulerSession, [](const QString&) { return std::nullopt; }};
    ProxiesControllerExt proxies{controller, state, link.clock, debouncer, profileCellsAccess(state), recovery, scheduler, quiet};
    GlobalState global{link.clock, stopListener};
    SafeRunner runner{global, state, link.clock, quiet};
    CoreControllerExt coreControl{controller, state, global, link.clock, proxies, noAuthorisation, quiet};
    NoDownloads downloader;
    NoDevices gateway;
    SchedulerIdentityState identity;
    SetupControllerExt setup{SetupServices{controller, coreControl, proxies, state, global, runner, link.clock, debouncer,
                                           paths, downloader, gateway, identity, {}, {}, secret, {}, QProcessEnvironment(),
                                           QString(), quiet}};
    std::vector<Subscription> kept;

    bool start() {
        for (const char* name : {"data/GEOIP.metadb", "data/GEOIP.dat", "data/GEOSITE.dat", "data/ASN.mmdb",
                                 "ruleset/refilter_domains.lst", "ruleset/refilter_ipsum.lst"}) {
            writeFile(QDir(assets.path()).filePath(QString::fromLatin1(name)), "asset");
        }
        QDir().mkpath(paths.homeDirPath());
        if (!link.start()) {
            return false;
        }
        bool initialised = false;
        auto init = [](CoreController* core, bool* done) -> QCoro::Task<void> {
            co_await core->init(1);
            *done = true;
        };
        init(&controller, &initialised);
        spin([&] { return initialised; });

        writeFile(paths.getProfilePath(QString::number(PROFILE_ID)), QByteArray::fromStdString(Yaml::encode(benchBigProfile())));
        kept.push_back(state.watch(appSettingProvider, [] {}));
        kept.push_back(state.watch(patchClashConfigProvider, [] {}));
        kept.push_back(state.watch(currentProfileIdProvider, [] {}));
        kept.push_back(state.watch(currentSetupStateProvider, [] {}));
        state.notifier(profilesProvider);
        spin([&] { return state.read(profilesStreamProvider).value.has_value(); });
        Profile profile;
        profile.id = PROFILE_ID;
        profile.label = QStringLiteral("big");
        state.notifier(profilesProvider).put(profile);
        state.notifier(currentProfileIdProvider).setValue(PROFILE_ID);
        spin([&] { return state.read(currentSetupStateProvider).has_value(); });
        return true;
    }
    // Starts, or marks `bench` skipped.
    bool startFor(benchmark::State& bench) {
        if (!start()) {
            bench.SkipWithError("the test core did not start");
            return false;
        }
        return true;
    }
};

QCoro::Task<void> onePass(SetupControllerExt* setup, bool* failed, bool* done) {
    try {
        co_await setup->_setupConfig();
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

void wholePass(benchmark::State& bench) {
    SetupWorld world;
    if (!world.startFor(bench)) {
        return;
    }
    // A pass over what the core already holds is skipped: each pass finds the profile's file
    // touched, as after a refresh of the same subscription (microseconds against a pass of seconds).
    const QByteArray profileFile = QFile::encodeName(world.paths.getProfilePath(QString::number(PROFILE_ID)));
    qint64 stall = 0;
    for (auto _ : bench) {
        bool failed = false;
        bool done = false;
        ::utimensat(AT_FDCWD, profileFile.constData(), nullptr, 0);
        stall = std::max(stall, longestStall([&] {
                             onePass(&world.setup, &failed, &done);
                             spin([&] { return done; });
                         }));
        if (failed) {
            bench.SkipWithError("the configuration pass failed");
            return;
        }
    }
    bench.counters["max_stall_ms"] = static_cast<double>(stall);
}

// ---- the client's own part ----------------------------------------------------------------------

// The profile as the core hands it back (its rule list renamed), and what the pass merges it with.
MakeRealProfileState clientInput(const QString& profilesPath) {
    MakeRealProfileState input;
    input.profilesPath = profilesPath;
    input.profileId = PROFILE_ID;
    input.rawConfig = JsonValue{benchBigProfile()};
    input.realPatchConfig = ClashConfig::initialPatch();
    input.defaultUA = QStringLiteral("Vemra/1.0");
    return input;
}

struct ClientFiles {
    QTemporaryDir root;
    QString profilesPath = root.filePath(QStringLiteral("profiles"));
    QString profilePath = QDir(profilesPath).filePath(QString::number(PROFILE_ID) + QStringLiteral(".yaml"));
    QString configPath = root.filePath(QStringLiteral("home/config.yaml"));
    ClientFiles() { writeFile(profilePath, QByteArray::fromStdString(Yaml::encode(benchBigProfile()))); }
};

void clientStepsHere(benchmark::State& bench) {
    ClientFiles files;
    const MakeRealProfileState input = clientInput(files.profilesPath);
    qint64 stall = 0;
    for (auto _ : bench) {
        stall = std::max(stall, longestStall([&] {
                             Json merged = makeRealProfile(input);
                             Json config = dpiTrialJob(DpiTrialInput{std::move(merged), QProcessEnvironment(), 0, QString()});
                             benchmark::DoNotOptimize(manifestJob(ManifestInput{files.profilePath, proxiesOf(config)}));
                             benchmark::DoNotOptimize(writeConfigJob(ConfigWrite{files.configPath, std::move(config)}));
                         }));
    }
    bench.counters["max_stall_ms"] = static_cast<double>(stall);
}

// The steps in the pass's order, each awaited on its worker.
QCoro::Task<void> clientSteps(MakeRealProfileState input, QString profilePath, QString configPath, bool* done) {
    auto merging = makeRealProfileTask(std::move(input));
    Json merged = co_await std::move(merging);
    auto marking = runJob(&dpiTrialJob, DpiTrialInput{std::move(merged), QProcessEnvironment(), 0, QString()});
    Json config = co_await std::move(marking);
    auto manifesting = runJob(&manifestJob, ManifestInput{profilePath, proxiesOf(config)});
    const std::optional<SchedulerIdentityManifest> manifest = co_await std::move(manifesting);
    benchmark::DoNotOptimize(manifest);
    auto writing = runJob(&writeConfigJob, ConfigWrite{configPath, std::move(config)});
    const ConfigWritten written = co_await std::move(writing);
    benchmark::DoNotOptimize(written);
    *done = true;
}

void clientStepsOnWorkers(benchmark::State& bench) {
    ClientFiles files;
    const MakeRealProfileState input = clientInput(files.profilesPath);
    qint64 stall = 0;
    for (auto _ : bench) {
        stall = std::max(stall, longestStall([&] {
                             bool done = false;
                             clientSteps(input, files.profilePath, files.configPath, &done);
                             spin([&] { return done; });
                         }));
    }
    bench.counters["max_stall_ms"] = static_cast<double>(stall);
}

// ---- the round trip to the core -----------------------------------------------------------------

// The test core dialled back to a bare server; requests and replies as lines.
struct BareCore {
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QProcess core;
    QByteArray buffer;
    int next = 0;

    bool start() {
        server.setProxy(QNetworkProxy::NoProxy);
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        core.start(QStringLiteral(VEMRA_TEST_CORE_PATH), {QString::number(server.serverPort())});
        if (!core.waitForStarted()) {
            return false;
        }
        spin([&] { return server.hasPendingConnections() || core.state() == QProcess::NotRunning; });
        socket = server.nextPendingConnection();
        return socket != nullptr;
    }
    ~BareCore() {
        core.kill();
        core.waitForFinished();
    }

    // Sends one request and answers the reply's data.
    Json call(const char* method, Json data) {
        const Json request{{"method", method}, {"data", std::move(data)}, {"id", std::string(method) + '#' + std::to_string(++next)}};
        socket->write(QByteArray::fromStdString(request.dump()) + '\n');
        qsizetype end = -1;
        // Each byte is looked at once, as the core link's framing does: a scan from the start on
        // every read would cost the baseline the square of a reply of several MiB.
        qsizetype scanned = 0;
        spin([&] {
            buffer += socket->readAll();
            end = buffer.indexOf('\n', scanned);
            scanned = buffer.size();
            return end >= 0 || socket->state() != QAbstractSocket::ConnectedState;
        });
        if (end < 0) {
            throw std::runtime_error("the test core went away");
        }
        // The client's parser, as the link's: Json's own inserts each key with a search through
        // the keys before it.
        Json reply = parseJsonOrThrow(std::string_view(buffer.constData(), static_cast<std::size_t>(end)));
        buffer.remove(0, end + 1);
        return std::move(reply["data"]);
    }
};

void coreRequestsBare(benchmark::State& bench) {
    ClientFiles files;
    const QString home = QFileInfo(files.configPath).path();
    writeFile(files.configPath, QByteArray::fromStdString(Yaml::encode(makeRealProfile(clientInput(files.profilesPath)))));
    BareCore core;
    if (!core.start()) {
        bench.SkipWithError("the test core did not start");
        return;
    }
    core.call("initClash", Json{{"home-dir", home.toStdString()}, {"version", 1}}.dump());
    for (auto _ : bench) {
        Json config = core.call("getConfig", files.profilePath.toStdString());
        config["rules"] = std::move(config["rule"]);
        config.erase("rule");
        benchmark::DoNotOptimize(config.size());
        const Json message = core.call("setupConfig", record::toJson(SetupParams{}).dump());
        if (!message.is_string() || !message.get<std::string>().empty()) {
            bench.SkipWithError("the test core refused the configuration");
            return;
        }
    }
}

QCoro::Task<void> coreRequests(CoreController* core, bool* failed, bool* done) {
    try {
        auto reading = core->getConfig(PROFILE_ID);
        const Json config = co_await std::move(reading);
        benchmark::DoNotOptimize(config.size());
        auto loading = core->setupConfig({}, {}, SetupParams{});
        const QString message = co_await std::move(loading);
        *failed = !message.isEmpty();
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

void coreRequestsThroughTheLink(benchmark::State& bench) {
    SetupWorld world;
    if (!world.startFor(bench)) {
        return;
    }
    // One whole pass leaves "config.yaml" in the core's home.
    bool failed = false;
    bool done = false;
    onePass(&world.setup, &failed, &done);
    spin([&] { return done; });
    if (failed) {
        bench.SkipWithError("the configuration pass failed");
        return;
    }
    for (auto _ : bench) {
        done = false;
        coreRequests(&world.controller, &failed, &done);
        spin([&] { return done; });
        if (failed) {
            bench.SkipWithError("a core request failed");
            return;
        }
    }
}

// The client's part runs on workers on one side and here on the other: the process's CPU time,
// which counts every thread's work alike and which a busy machine's scheduling does not stretch.
BENCHMARK(clientStepsHere)->Name("setup_client/baseline")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Apply(minTimeByDefault<CLIENT_PART_MIN_MS>);
BENCHMARK(clientStepsOnWorkers)->Name("setup_client/jobs_on_workers")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Apply(minTimeByDefault<CLIENT_PART_MIN_MS>);
BENCHMARK(coreRequestsBare)->Name("setup_core/baseline")->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(minTimeByDefault<CORE_PASS_MIN_MS>);
BENCHMARK(coreRequestsThroughTheLink)->Name("setup_core/core_controller")->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(minTimeByDefault<CORE_PASS_MIN_MS>);
BENCHMARK(wholePass)->Name("setup_pass/through_the_core")->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(minTimeByDefault<WHOLE_PASS_MIN_MS>);

}  // namespace

VEMRA_BENCH_MAIN()
