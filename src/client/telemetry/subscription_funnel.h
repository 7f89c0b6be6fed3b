#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_value.h"
#include "enum/gw_layer.h"
#include "gateway/gateway_subscription.h"

class ClientReportOutbox;

// What started a subscription fetch, as its funnel reports it (declaration order is the wire
// table's; purchase and diag have no caller yet).
enum class SubFunnelTrigger { boot, bootRetry, manual, purchase, connect, diag, remoteRefresh };

template <>
struct EnumInfo<SubFunnelTrigger> {
    static constexpr std::string_view typeName = "SubFunnelTrigger";
    static constexpr EnumEntry<SubFunnelTrigger> entries[] = {
        {SubFunnelTrigger::boot, "boot"},
        {SubFunnelTrigger::bootRetry, "bootRetry", "boot_retry"},
        {SubFunnelTrigger::manual, "manual"},
        {SubFunnelTrigger::purchase, "purchase"},
        {SubFunnelTrigger::connect, "connect"},
        {SubFunnelTrigger::diag, "diag"},
        {SubFunnelTrigger::remoteRefresh, "remoteRefresh", "remote_refresh"},
    };
};

// The client-report funnel of one subscription download: fetch and decrypt (told by the
// gateway), parse and save (told by the application). Every step told is kept in order for
// whoever reads it; with an outbox, each step name also files one row in the session's flow
// ("subscribe", or the connect attempt that asked for the download), the first outcome of a
// step winning. Nothing here fails its caller.
class SubscriptionFunnelSession final : public SubscriptionFunnelSteps {
public:
    enum class Outcome { ok, fail, skip };
    // One recorded step.
    struct Step {
        QString step;  // "sub_fetch", "sub_decrypt", "sub_parse" or "profile_save"
        Outcome outcome = Outcome::ok;
        GwLayer layer = GwLayer::none;
        std::optional<QString> errCode;
        std::optional<qint64> bizCode;  // the business code a failed fetch was told with
        std::optional<qint64> elapsedMs;
        Json detail = Json::object();

        bool operator==(const Step&) const = default;
    };

    // Keeps the steps only.
    SubscriptionFunnelSession() = default;
    // Files into `outbox` under `flow` and `flowId`; the clock times guarded saves.
    SubscriptionFunnelSession(ClientReportOutbox& outbox, Clock& clock, SubFunnelTrigger trigger, QString flow,
                              QString flowId);

    void fetchOk(qint64 elapsedMs, const QString& source = QStringLiteral("net")) override;
    // With a business code the layer is none; otherwise layer and code come from the failure.
    void fetchFail(std::exception_ptr failure, std::optional<qint64> bizCode, qint64 elapsedMs,
                   bool servedFromCache = false) override;
    void decryptOk(qint64 elapsedMs) override;
    // Layer verify, code "decrypt_failed".
    void decryptFail(qint64 elapsedMs) override;
    // The reason is the error code.
    void decryptSkipped(const QString& reason = QStringLiteral("cached")) override;
    // "sub_parse" by the proxy count of the downloaded text: ok above 0, "empty_nodes" at 0,
    // "parse_failed" when it cannot be told; detail "n" (-1 for none) and "bytes" (UTF-16 units).
    void parsed(const QString& text);
    // The same from a count taken elsewhere (on a worker) over a text of `chars` UTF-16 units.
    void parsed(std::optional<int> count, qsizetype chars);
    void parseFailed();
    void saveOk(qint64 elapsedMs);
    void saveFail(qint64 elapsedMs);

    // Awaits `action`, records "profile_save" ok or fail with the time it took, and answers its
    // result or rethrows its failure unchanged.
    template <typename T>
    QCoro::Task<T> guardSave(QCoro::Task<T> action) {
        const MonoTime started = _clock ? _clock->monotonic() : MonoTime{};
        std::exception_ptr failure;
        try {
            T result = co_await std::move(action);
            saveOk(elapsedSince(started));
            co_return result;
        } catch (...) {
            failure = std::current_exception();
        }
        saveFail(elapsedSince(started));
        std::rethrow_exception(failure);
    }

    SubFunnelTrigger trigger() const { return _trigger; }
    const QString& flow() const { return _flow; }
    const QString& flowId() const { return _flowId; }
    const QList<Step>& steps() const { return _steps; }

private:
    void add(Step step);
    qint64 elapsedSince(MonoTime started) const;

    ClientReportOutbox* _outbox = nullptr;
    Clock* _clock = nullptr;
    SubFunnelTrigger _trigger = SubFunnelTrigger::boot;
    QString _flow;
    QString _flowId;
    QList<QString> _filed;  // step names already in the outbox
    QList<Step> _steps;
};

// Opens the funnel sessions of subscription downloads. One per process, made by the AppContext;
// on the event loop.
class SubscriptionFunnel {
public:
    // The open connect flow id, or none.
    using ConnectFlowIdSource = std::function<std::optional<QString>()>;

    SubscriptionFunnel(ClientReportOutbox& outbox, Clock& clock) : _outbox(outbox), _clock(clock) {}

    // Set by the connect-flow manager while it exists; an empty one clears it.
    void setConnectFlowIdSource(ConnectFlowIdSource source) { _connectFlowIdSource = std::move(source); }
    bool hasConnectFlowIdSource() const { return bool(_connectFlowIdSource); }

    // A download asked for by a connect attempt joins that attempt's flow while it is open;
    // every other one gets flow "subscribe" and a new flow id.
    std::shared_ptr<SubscriptionFunnelSession> begin(SubFunnelTrigger trigger);

private:
    ClientReportOutbox& _outbox;
    Clock& _clock;
    ConnectFlowIdSource _connectFlowIdSource;
};

// The error code a fetch failure with this business code is filed with: none for none or 0,
// the known codes by name ("4004_no_plan"), any other "biz_" and the code.
std::optional<QString> subFetchBizErrCode(std::optional<qint64> bizCode);

// The number of entries in the "proxies" list of a subscription in the core's YAML form, told
// line by line without reading the YAML: a flow list on the "proxies:" line counts its "{", a
// block counts its items at the first item's indent until a line in the first column. None for
// a blank text, no "proxies:" line in the first column, or another value on that line.
std::optional<int> countClashProxies(const QString& text);

// The proxy count of a downloaded body and its length in UTF-16 units, read on a worker: a
// large subscription is decoded and parsed off the event loop.
struct ClashProxyCount {
    std::optional<int> count;
    qsizetype chars = 0;
};
QCoro::Task<ClashProxyCount> countClashProxiesOnWorker(QByteArray bytes);
