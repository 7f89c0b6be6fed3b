// One pass of the profile application (_setupConfig) over a large subscription (5,000 proxies,
// 300 groups, 30,000 rules) against the test core: the core parses the profile file, the merge
// and the YAML text run on workers, "config.yaml" is written and the core loads it. Measured
// against the merge and the YAML text of the same profile on the calling thread. The counter
// max_stall_ms is the longest gap of a 1 ms timer on the loop; stall_ratio divides it by the
// baseline's, which blocks the loop for its whole run.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <memory>

#include "storage/app_path.h"
#include "account/awg_runtime_config.h"
#include "common/debouncer.h"
#include "config/make_real_profile_task.h"
#include "config/yaml.h"
#include "controller/core_controller_ext.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_controller_ext.h"
#include "telemetry/windows_recovery_actions.h"
#include "core/core_controller.h"
#include "database/database.h"
#include "models/profile_downloader.h"
#include "platform/fake/fake_folders.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_selection.h"
#include "providers/global_state.h"
#include "support/bench_main.h"
#include "support/big_subscription.h"
#include "support/test_core_link.h"

namespace {

constexpr qint64 PROFILE_ID = 42;

double baselineStallMs = 0;  // set by the baseline, which is registered first

// No signed-in account: the big profile has no AWG recipes.
class NoDevices final : public AwgDeviceSource {
public:
    qint64 accountId() const override { return 0; }
    QCoro::Task<AwgDevice> device(QString, Json) override { co_return AwgDevice{}; }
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
    SchedulerSelection scheduler;
    ProxiesControllerExt proxies{controller, state, link.clock, debouncer, profileCellsAccess(state), recovery, scheduler, quiet};
    GlobalState global{link.clock, stopListener};
    SafeRunner runner{global, state, link.clock, quiet};
    CoreControllerExt coreControl{controller, state, global, link.clock, proxies, noAuthorisation, quiet};
    NetworkProfileDownloader downloader{QStringLiteral("vemra-bench")};
    NoDevices devices;
    GatewayClient gateway{devices};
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
};

void mergeAndEncodeHere(benchmark::State& bench) {
    MakeRealProfileState input;
    input.profilesPath = QStringLiteral("/support/profiles");
    input.profileId = PROFILE_ID;
    input.rawConfig = JsonValue{benchBigProfile()};
    input.realPatchConfig = ClashConfig::initialPatch();
    input.defaultUA = QStringLiteral("Vemra/1.0");
    qint64 stall = 0;
    for (auto _ : bench) {
        stall = std::max(stall, longestStall([&] {
                             const Json merged = makeRealProfile(input);
                             auto text = Yaml::encode(merged);
                             benchmark::DoNotOptimize(text.data());
                         }));
    }
    baselineStallMs = static_cast<double>(stall);
    bench.counters["max_stall_ms"] = baselineStallMs;
}

QCoro::Task<void> onePass(SetupControllerExt* setup, bool* failed, bool* done) {
    try {
        co_await setup->_setupConfig();
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

void setupConfigThroughTheCore(benchmark::State& bench) {
    SetupWorld world;
    if (!world.start()) {
        bench.SkipWithError("the test core did not start");
        return;
    }
    qint64 stall = 0;
    for (auto _ : bench) {
        bool failed = false;
        bool done = false;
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
    if (baselineStallMs > 0) {
        bench.counters["stall_ratio"] = static_cast<double>(stall) / baselineStallMs;
    }
}

BENCHMARK(mergeAndEncodeHere)->Name("setup_config/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(setupConfigThroughTheCore)->Name("setup_config/through_the_core")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN()
