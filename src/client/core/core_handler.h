#pragma once

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "enum/core_enums.h"
#include "common/decode_json_task.h"
#include "core/core_line_codec.h"
#include "core/core_selection_epoch.h"
#include "enum/core_enums.h"
#include "models/group.h"
#include "models/result.h"

// One reply of the core as a request receives it: its data and its code. The data is shared,
// not copied, on its way to the request (replies of several megabytes pass through here).
struct CoreAnswer {
    std::shared_ptr<const Json> payload = std::make_shared<const Json>();
    ResultType code = ResultType::success;

    const Json& data() const { return *payload; }
};

// The common send path to the core, over a transport (CoreService).
class CoreHandlerInterface {
public:
    // A request waits this long for a connection unless the caller gives its own limit.
    static constexpr Micros CONNECTION_WAIT = std::chrono::seconds{10};
    // ... and this long for its reply once sent.
    static constexpr Micros REPLY_WAIT = std::chrono::seconds{180};

    virtual ~CoreHandlerInterface() = default;

    // Sends one request and answers its reply, or none. Without `timeout` it waits up to 10 s
    // for a connection (then logs "Invoke pre <method> timeout <error>" at error level) and up
    // to 180 s for the reply; with one, that one limit covers both. When `isCurrent` does not
    // hold after the connection wait, nothing is sent. A reply whose data is not of `kind` is
    // dropped, and the request runs into its limit. Never fails.
    QCoro::Task<std::optional<CoreAnswer>> _invoke(ActionMethod method, Json data = nullptr,
                                                   CoreSelectionEpoch::Guard isCurrent = nullptr,
                                                   std::optional<Micros> timeout = std::nullopt,
                                                   JsonKind kind = JsonKind::any);

    // The reply as getConfig's caller receives it: success with the data, or an error whose
    // message is the data as text.
    static Result<JsonValue> parasResult(const CoreAnswer& answer);

    // The core's node and group list, in its wrapped or flat form; empty without a reply.
    // Throws RecordError when a group name of the wrapped form is not a text.
    QCoro::Task<ProxiesData> getProxies();

    // The shared data-probe request: the probe time is clamped to 3000..60000 ms and the one
    // limit is that time plus 2 s. Answers the core's text, or the empty text without a reply.
    QCoro::Task<QString> asyncProbeData(QString testUrl, QString proxyName, int probeTimeMs = DEFAULT_PROBE_MS,
                                        bool freshConnection = false);
    static constexpr int DEFAULT_PROBE_MS = 18000;

protected:
    virtual Clock& clock() = 0;
    virtual void log(LogLevel level, const QString& text) = 0;
    // True once a connection is attached, waiting at most `limit`.
    virtual QCoro::Task<bool> waitForConnection(Micros limit) = 0;
    // Registers, sends and waits (at most `timeout`, 180 s without).
    virtual QCoro::Task<std::optional<CoreAnswer>> invoke(ActionMethod method, Json data, std::optional<Micros> timeout,
                                                          JsonKind kind) = 0;
};

// The proxies data of a getProxies reply object (wrapped {"proxies", "all"} or flat), with the
// log line that says which form it was.
ProxiesData readProxiesReply(const Json& reply, QString& logLine);
