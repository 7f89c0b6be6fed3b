// Two hot paths of the state cells, each against its bare counterpart in the same run:
// 10,000 client log lines appended in place to the logs cell (capacity 1000) against a plain
// std::deque cut to 1000; one settings change reaching 100 watchers of configProvider against
// Qt's bindable properties: a configuration property bound to the eleven settings properties,
// told to 100 observers.
#include <QtCore/QProperty>

#include <deque>
#include <vector>

#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "models/config.h"
#include "support/bench_main.h"

namespace {

// Lines per iteration, and the logs cell's capacity.
constexpr int LINES = 10000;
constexpr std::size_t CAPACITY = 1000;
// Watchers told of one settings change.
constexpr int WATCHERS = 100;

Log clientLine() { return Log{LogLevel::info, QStringLiteral("[APP] profile applied in 182 ms"), QString()}; }

void dequeLines(benchmark::State& state) {
    std::deque<Log> lines;
    const Log line = clientLine();
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i) {
            lines.push_back(line);
            if (lines.size() > CAPACITY) {
                lines.pop_front();
            }
        }
        benchmark::DoNotOptimize(lines.size());
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

void logsCellLines(benchmark::State& state) {
    ProviderContainer container(buildAppStateOverrides(AppState::initial(Brightness::dark, 0)));
    auto& logs = container.notifier(logsProvider);
    const Log line = clientLine();
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i) {
            logs.appendInPlace(line);
        }
        benchmark::DoNotOptimize(logs.value()->size());
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

// Qt's bindable properties doing the same work: the eleven settings as properties, the
// configuration bound to all of them (built again, compared, and its observers told on change).
void boundProperties(benchmark::State& state) {
    const Config initial{};
    QProperty<std::optional<qint64>> currentProfileId(initial.currentProfileId);
    QProperty<bool> overrideDns(initial.overrideDns);
    QProperty<std::vector<HotKeyAction>> hotKeyActions(initial.hotKeyActions);
    QProperty<AppSettingProps> appSettingProps(initial.appSettingProps);
    QProperty<std::optional<DAVProps>> davProps(initial.davProps);
    QProperty<NetworkProps> networkProps(initial.networkProps);
    QProperty<VpnProps> vpnProps(initial.vpnProps);
    QProperty<ThemeProps> themeProps(initial.themeProps);
    QProperty<ProxiesStyleProps> proxiesStyleProps(initial.proxiesStyleProps);
    QProperty<WindowProps> windowProps(initial.windowProps);
    QProperty<ClashConfig> patchClashConfig(initial.patchClashConfig);
    QProperty<Config> config;
    config.setBinding([&] {
        return Config{.currentProfileId = currentProfileId.value(),
                      .overrideDns = overrideDns.value(),
                      .hotKeyActions = hotKeyActions.value(),
                      .appSettingProps = appSettingProps.value(),
                      .davProps = davProps.value(),
                      .networkProps = networkProps.value(),
                      .vpnProps = vpnProps.value(),
                      .themeProps = themeProps.value(),
                      .proxiesStyleProps = proxiesStyleProps.value(),
                      .windowProps = windowProps.value(),
                      .patchClashConfig = patchClashConfig.value()};
    });
    int told = 0;
    std::vector<QPropertyNotifier> observers;
    observers.reserve(WATCHERS);
    for (int i = 0; i < WATCHERS; ++i) {
        observers.push_back(config.addNotifier([&told] { ++told; }));
    }
    double next = 1.0;
    for (auto _ : state) {
        windowProps = WindowProps{next, 600.0, std::nullopt, std::nullopt};
        next += 1.0;
    }
    if (told != state.iterations() * WATCHERS) {
        state.SkipWithError("not every observer was told of every change");
    }
}

void configWatchers(benchmark::State& state) {
    ProviderContainer container(buildConfigOverrides(Config{}));
    int told = 0;
    std::vector<Subscription> watchers;
    watchers.reserve(WATCHERS);
    for (int i = 0; i < WATCHERS; ++i) {
        watchers.push_back(container.watch(configProvider, [&told] { ++told; }));
    }
    auto& window = container.notifier(windowSettingProvider);
    double next = 1.0;
    for (auto _ : state) {
        window.setValue(WindowProps{next, 600.0, std::nullopt, std::nullopt});
        next += 1.0;
    }
    if (told != state.iterations() * WATCHERS) {
        state.SkipWithError("not every watcher was told of every change");
    }
}

BENCHMARK(dequeLines)->Name("log_append/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(logsCellLines)->Name("log_append/logs_cell")->Unit(benchmark::kMicrosecond);
BENCHMARK(boundProperties)->Name("config_notify/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(configWatchers)->Name("config_notify/config_provider")->Unit(benchmark::kMicrosecond);

}  // namespace

VEMRA_BENCH_MAIN()
