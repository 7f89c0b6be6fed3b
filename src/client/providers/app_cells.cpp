/*
 * Holds the client's run-time state as named providers, together with the update rules of the
 * cells that need more than a plain set. Most updates copy the current value, change the copy and
 * hand it to setValue; Logs::appendInPlace instead changes the held list directly. The view cells
 * form a chain: viewSizeProvider gives the width, the width gives the mode, and the mode tells
 * whether the view is mobile. buildAppStateOverrides turns an AppState into starting values for
 * the stored cells it lists, while the chain's later cells are computed.
 */
#include "providers/app_cells.h"

#include <cmath>

#include "common/enum_names.h"
#include "enum/view_enums.h"

namespace {

// Shortens the definitions of plain cells with the kept lifetime. The name arrives as a pointer,
// not a literal, so it is converted with fromLatin1 and must stay within Latin-1.
template <typename T>
Provider<ValueCell<T>> keptValue(const char* name) {
    return makeProvider<ValueCell<T>>(QString::fromLatin1(name), CellLifetime::kept);
}
}  // namespace

// Adds to a new list object and then swaps the pointer, so code still holding the earlier pointer
// does not see its list object replaced under it.
void Logs::addLog(Log log) {
    auto next = std::make_shared<FixedList<Log>>(value()->copyWith());
    next->add(std::move(log));
    setValue(std::move(next));
}

// Makes no copy and does not call setValue: the cell keeps the same list pointer, and whoever
// shares that pointer sees the new entry. Use addLog where the change has to go through setValue.
void Logs::appendInPlace(Log log) { mutableValue()->add(std::move(log)); }

// Follows the same copy, add and set order as Logs::addLog; the new pointer is set after the entry
// is in.
void Requests::addRequest(TrackerInfo connection) {
    auto next = std::make_shared<FixedList<TrackerInfo>>(value()->copyWith());
    next->add(std::move(connection));
    setValue(std::move(next));
}

// Replaces the entry of the same name at its old position. It never adds one: an empty argument or
// an unknown name leaves the cell untouched, with no setValue call. If two entries share the name,
// the first is replaced.
void Providers::setProvider(std::optional<ExternalProvider> provider) {
    if (!provider) {
        return;
    }
    // The search runs on the copy, because the iterator it finds is written through before the
    // copy is set.
    std::vector<ExternalProvider> next = value();
    auto found = std::find_if(next.begin(), next.end(), [&](const ExternalProvider& p) { return p.name == provider->name; });
    if (found == next.end()) {
        return;
    }
    *found = std::move(*provider);
    setValue(std::move(next));
}

// Sets a new list made with the old one's maximum length, so clearing does not change the
// capacity.
void Traffics::clear() { setValue(std::make_shared<FixedList<Traffic>>(value()->maxLength())); }

// Returns the number from before the increase: with 4 in the cell, it stores 5 and returns 4.
int CheckIpNum::add() {
    const int previous = value();
    setValue(previous + 1);
    return previous;
}

// Delays are kept per URL and, below that, per name, so the same name can hold different values
// for two URLs.
void DelayDataSource::setDelay(const Delay& delay) {
    const DelayMap& current = value();
    // A value equal to the stored one returns before the whole map is copied and before setValue.
    // Both lookups use find, since operator[] would insert missing keys and cannot be used on the
    // const map.
    if (auto outer = current.find(delay.url); outer != current.end()) {
        if (auto inner = outer->second.find(delay.name); inner != outer->second.end() && inner->second == delay.value) {
            return;
        }
    }
    DelayMap next = current;
    // operator[] creates a missing URL or name here, so the first delay for either needs no
    // separate case.
    next[delay.url][delay.name] = delay.value;
    setValue(std::move(next));
}

// Both limits are inclusive: a width of exactly MOBILE_MAX_WIDTH is mobile, and one of exactly
// LAPTOP_MAX_WIDTH is laptop. The narrower limit has to be tested first, as mobile widths also
// pass the laptop test.
ViewMode viewModeForWidth(double width) {
    if (width <= MOBILE_MAX_WIDTH) {
        return ViewMode::mobile;
    }
    if (width <= LAPTOP_MAX_WIDTH) {
        return ViewMode::laptop;
    }
    return ViewMode::desktop;  // NaN lands here too: no comparison holds for it
}

const Provider<ValueCell<bool>> initProvider = keptValue<bool>("initProvider");
const Provider<ValueCell<bool>> backBlockProvider = keptValue<bool>("backBlockProvider");
const Provider<CurrentPageLabel> currentPageLabelProvider =
    makeProvider<CurrentPageLabel>(QStringLiteral("currentPageLabelProvider"), CellLifetime::kept);
const Provider<ValueCell<int>> sortNumProvider = keptValue<int>("sortNumProvider");
const Provider<ValueCell<ViewSize>> viewSizeProvider = keptValue<ViewSize>("viewSizeProvider");
const Provider<ValueCell<double>> sideWidthProvider = keptValue<double>("sideWidthProvider");
const Provider<DelayDataSource> delayDataSourceProvider =
    makeProvider<DelayDataSource>(QStringLiteral("delayDataSourceProvider"), CellLifetime::kept);
const Provider<ValueCell<std::vector<Group>>> groupsProvider = keptValue<std::vector<Group>>("groupsProvider");
const Provider<CheckIpNum> checkIpNumProvider =
    makeProvider<CheckIpNum>(QStringLiteral("checkIpNumProvider"), CellLifetime::kept);
const Provider<SystemBrightness> systemBrightnessProvider =
    makeProvider<SystemBrightness>(QStringLiteral("systemBrightnessProvider"), CellLifetime::kept);
// The optional keeps "no value" apart from a stored 0.
const Provider<ValueCell<std::optional<qint64>>> runTimeProvider = keptValue<std::optional<qint64>>("runTimeProvider");
const Provider<Providers> providersProvider = makeProvider<Providers>(QStringLiteral("providersProvider"), CellLifetime::kept);
const Provider<ValueCell<std::optional<QString>>> localIpProvider = keptValue<std::optional<QString>>("localIpProvider");
const Provider<Requests> requestsProvider = makeProvider<Requests>(QStringLiteral("requestsProvider"), CellLifetime::kept);
const Provider<ValueCell<int>> versionProvider = keptValue<int>("versionProvider");
const Provider<Logs> logsProvider = makeProvider<Logs>(QStringLiteral("logsProvider"), CellLifetime::kept);
const Provider<Traffics> trafficsProvider = makeProvider<Traffics>(QStringLiteral("trafficsProvider"), CellLifetime::kept);
const Provider<ValueCell<Traffic>> totalTrafficProvider = keptValue<Traffic>("totalTrafficProvider");
// Takes makeProvider's default lifetime, unlike the other stored cells here, which ask for kept;
// keptValue would change that.
const Provider<ValueCell<bool>> realTunEnableProvider =
    makeProvider<ValueCell<bool>>(QStringLiteral("realTunEnableProvider"));
const Provider<ValueCell<SystemUiOverlayStyle>> systemUiOverlayStyleStateProvider =
    keptValue<SystemUiOverlayStyle>("systemUiOverlayStyleStateProvider");
const Provider<CoreStatusCell> coreStatusProvider =
    makeProvider<CoreStatusCell>(QStringLiteral("coreStatusProvider"), CellLifetime::kept);

// Logs each real change of the core status once; setting the current status again neither logs nor
// calls setValue. Changes made directly on the cell bypass this log line.
void setCoreStatus(ProviderContainer& state, CoreStatus next, LogSink& log) {
    CoreStatusCell& status = state.notifier(coreStatusProvider);
    // Held as a copy, so the old status is still at hand for the log text.
    const CoreStatus from = status.value();
    if (from == next) {
        return;
    }
    // Logged before the set, so this line comes ahead of anything setValue may bring about.
    log.info(QStringLiteral("coreStatus: ") + enumNameText(from) + QStringLiteral(" → ") + enumNameText(next));
    status.setValue(next);
}
const Provider<ValueCell<std::optional<Json>>> userInfoProvider = keptValue<std::optional<Json>>("userInfoProvider");

const Provider<ValueCell<bool>> guestProvisioningProvider = keptValue<bool>("guestProvisioningProvider");
// Three states: no value, true and false. A reader has to test for a value before using the bool.
const Provider<ValueCell<std::optional<bool>>> guestProvisionOutcomeProvider =
    keptValue<std::optional<bool>>("guestProvisionOutcomeProvider");
const Provider<ValueCell<bool>> startTransactionProvider = keptValue<bool>("startTransactionProvider");
const Provider<ValueCell<bool>> bootstrapFetchingProvider = keptValue<bool>("bootstrapFetchingProvider");
const Provider<ValueCell<bool>> bootstrapFailedProvider = keptValue<bool>("bootstrapFailedProvider");

// Families hold one cell per key, here a tag or a string. Of these four, loadingProvider alone
// asks for the kept lifetime.
const Family<QueryTag, Query> queryProvider(QStringLiteral("queryProvider"));
const Family<QString, SelectedItems> selectedItemsProvider(QStringLiteral("selectedItemsProvider"));
const Family<QString, IsUpdating> isUpdatingProvider(QStringLiteral("isUpdatingProvider"));
const Family<LoadingTag, Loading> loadingProvider(QStringLiteral("loadingProvider"), CellLifetime::kept);

// Passes on the width alone, so the mode computed from it cannot depend on the height.
const Provider<FunctionCell<double>> viewWidthProvider = makeComputedProvider<double>(
    QStringLiteral("viewWidthProvider"),
    [](ComputeScope& scope) { return scope.select(viewSizeProvider, [](const ViewSize& size) { return size.width; }); },
    CellLifetime::kept);
// Watches the width cell instead of the size, and leaves the limits to viewModeForWidth.
const Provider<FunctionCell<ViewMode>> viewModeProvider = makeComputedProvider<ViewMode>(
    QStringLiteral("viewModeProvider"),
    [](ComputeScope& scope) { return viewModeForWidth(scope.watch(viewWidthProvider)); }, CellLifetime::kept);
const Provider<FunctionCell<bool>> isMobileViewProvider = makeComputedProvider<bool>(
    QStringLiteral("isMobileViewProvider"),
    [](ComputeScope& scope) { return scope.watch(viewModeProvider) == ViewMode::mobile; }, CellLifetime::kept);

// Pairs each listed provider with its AppState field. The view width, mode and mobile cells are
// left out because they follow from viewSize; the user info, guest, start-transaction and
// bootstrap cells and the families get no value from here either. A new AppState field needs its
// own line, or its cell does not receive it.
std::vector<Override> buildAppStateOverrides(const AppState& state) {
    return {
        overrideWithValue(initProvider, state.isInit),
        overrideWithValue(backBlockProvider, state.backBlock),
        overrideWithValue(currentPageLabelProvider, state.pageLabel),
        overrideWithValue(sortNumProvider, state.sortNum),
        overrideWithValue(viewSizeProvider, state.viewSize),
        overrideWithValue(sideWidthProvider, state.sideWidth),
        overrideWithValue(delayDataSourceProvider, state.delayMap),
        overrideWithValue(groupsProvider, state.groups),
        overrideWithValue(checkIpNumProvider, state.checkIpNum),
        overrideWithValue(systemBrightnessProvider, state.brightness),
        overrideWithValue(runTimeProvider, state.runTime),
        overrideWithValue(providersProvider, state.providers),
        overrideWithValue(localIpProvider, state.localIp),
        overrideWithValue(requestsProvider, state.requests),
        overrideWithValue(versionProvider, state.version),
        overrideWithValue(logsProvider, state.logs),
        overrideWithValue(trafficsProvider, state.traffics),
        overrideWithValue(totalTrafficProvider, state.totalTraffic),
        overrideWithValue(realTunEnableProvider, state.realTunEnable),
        overrideWithValue(systemUiOverlayStyleStateProvider, state.systemUiOverlayStyle),
        overrideWithValue(coreStatusProvider, state.coreStatus),
    };
}
