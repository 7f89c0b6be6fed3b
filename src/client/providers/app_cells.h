#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "models/app_state.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/group.h"
#include "models/log.h"
#include "models/tracker_info.h"
#include "models/traffic.h"
#include "common/log_sink.h"
#include "providers/computed.h"
#include "providers/container.h"
#include "providers/provider.h"

// The application cells: run-time state that is never stored, seeded at start from the initial
// AppState. Bounded lists are shared objects: a new object is a change, the same one is not.

// A cell with no operations of its own beyond read, watch, assign and update.
template <typename T>
class ValueCell : public Cell<T> {};

class Logs : public Cell<SharedFixedList<Log>> {
public:
    SharedFixedList<Log> build() override { return std::make_shared<FixedList<Log>>(AppState::LOGS_CAPACITY); }
    // Publishes a new list object with the entry appended (the oldest dropped at capacity).
    void addLog(Log log);
    // The client's own lines: appended to the current list in place, telling nobody.
    void appendInPlace(Log log);
};

class Requests : public Cell<SharedFixedList<TrackerInfo>> {
public:
    SharedFixedList<TrackerInfo> build() override {
        return std::make_shared<FixedList<TrackerInfo>>(AppState::REQUESTS_CAPACITY);
    }
    // Publishes a new list object with the connection appended (the oldest dropped at capacity).
    void addRequest(TrackerInfo connection);
};

class Providers : public Cell<std::vector<ExternalProvider>> {
public:
    // Replaces the provider of the same name in place; an unknown name or none changes nothing.
    void setProvider(std::optional<ExternalProvider> provider);
};

class SystemBrightness : public Cell<Brightness> {
public:
    Brightness build() override { return Brightness::dark; }
};

class Traffics : public Cell<SharedFixedList<Traffic>> {
public:
    SharedFixedList<Traffic> build() override { return std::make_shared<FixedList<Traffic>>(AppState::TRAFFICS_CAPACITY); }
    void clear();
};

class CheckIpNum : public Cell<int> {
public:
    // Answers the value before the increment.
    int add();
};

class DelayDataSource : public Cell<DelayMap> {
public:
    // Stores the delay under its test address and node; an equal stored value tells nobody.
    void setDelay(const Delay& delay);
};

// Written only through setCoreStatus.
class CoreStatusCell : public Cell<CoreStatus> {
public:
    CoreStatus build() override { return CoreStatus::disconnected; }
};

class CurrentPageLabel : public Cell<PageLabel> {
public:
    PageLabel build() override { return PageLabel::dashboard; }
};

class Query : public Cell<QString> {
public:
    explicit Query(QueryTag /*tag*/) {}
};

class SelectedItems : public Cell<QSet<QString>, ElementEquality> {
public:
    explicit SelectedItems(const QString& /*key*/) {}
};

// A page's loading flag; the controller's loading run keeps it on for at least a second.
class Loading : public Cell<bool> {
public:
    explicit Loading(LoadingTag /*tag*/) {}
    void start() { this->setValue(true); }
    void stop() { this->setValue(false); }
};

class IsUpdating : public Cell<bool> {
public:
    explicit IsUpdating(const QString& /*key*/) {}
};

extern const Provider<ValueCell<bool>> initProvider;
extern const Provider<ValueCell<bool>> backBlockProvider;
extern const Provider<CurrentPageLabel> currentPageLabelProvider;
extern const Provider<ValueCell<int>> sortNumProvider;
extern const Provider<ValueCell<ViewSize>> viewSizeProvider;
extern const Provider<ValueCell<double>> sideWidthProvider;
extern const Provider<DelayDataSource> delayDataSourceProvider;
extern const Provider<ValueCell<std::vector<Group>>> groupsProvider;
extern const Provider<CheckIpNum> checkIpNumProvider;
extern const Provider<SystemBrightness> systemBrightnessProvider;
extern const Provider<ValueCell<std::optional<qint64>>> runTimeProvider;
extern const Provider<Providers> providersProvider;
extern const Provider<ValueCell<std::optional<QString>>> localIpProvider;
extern const Provider<Requests> requestsProvider;
extern const Provider<ValueCell<int>> versionProvider;
extern const Provider<Logs> logsProvider;
extern const Provider<Traffics> trafficsProvider;
extern const Provider<ValueCell<Traffic>> totalTrafficProvider;
extern const Provider<ValueCell<bool>> realTunEnableProvider;  // dropped when unobserved
extern const Provider<ValueCell<SystemUiOverlayStyle>> systemUiOverlayStyleStateProvider;
extern const Provider<CoreStatusCell> coreStatusProvider;
// The one place the core status changes: a move logs "coreStatus: <from> → <to>"; setting the
// value it already has changes and logs nothing.
void setCoreStatus(ProviderContainer& state, CoreStatus next, LogSink& log);
extern const Provider<ValueCell<std::optional<Json>>> userInfoProvider;

extern const Provider<ValueCell<bool>> guestProvisioningProvider;
extern const Provider<ValueCell<std::optional<bool>>> guestProvisionOutcomeProvider;
extern const Provider<ValueCell<bool>> startTransactionProvider;
extern const Provider<ValueCell<bool>> bootstrapFetchingProvider;
extern const Provider<ValueCell<bool>> bootstrapFailedProvider;

extern const Family<QueryTag, Query> queryProvider;
extern const Family<QString, SelectedItems> selectedItemsProvider;
extern const Family<QString, IsUpdating> isUpdatingProvider;
// A loading flag prints with its tag alone: "loadingProvider(proxies)".
inline QString familyArgumentText(LoadingTag tag) { return enumNameText(tag); }
extern const Family<LoadingTag, Loading> loadingProvider;  // kept

extern const Provider<FunctionCell<double>> viewWidthProvider;
extern const Provider<FunctionCell<ViewMode>> viewModeProvider;
extern const Provider<FunctionCell<bool>> isMobileViewProvider;

// At most 600 px is mobile, at most 840 laptop, wider (or not a number) desktop.
ViewMode viewModeForWidth(double width);

// Seeds of the application cells from the initial state, in the cells' order of declaration.
std::vector<Override> buildAppStateOverrides(const AppState& state);
