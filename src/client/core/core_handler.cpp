/*
 * Sends requests to the core over the transport that a subclass supplies, and shapes the replies.
 * getProxies and asyncProbeData both go through _invoke, which waits for a connection, works out
 * the time left, asks the guard and only then calls the transport's invoke. A missing reply
 * travels up as nullopt and becomes an empty result in these two callers. The JsonKind they pass
 * is what lets them read the reply's data without checking its type again.
 */
#include "core/core_handler.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace {

constexpr int MIN_PROBE_MS = 3000;                       // shorter probes only measure noise
constexpr int MAX_PROBE_MS = 60000;                      // the core gives up on a download by then
constexpr Micros PROBE_MARGIN = std::chrono::seconds{2}; // the core's own answer after its probe time
constexpr int PROBE_MIN_BYTES = 16384;                   // a download this big proves the data path

// The group types of the flat form.
const QStringList FLAT_GROUP_TYPES = {QStringLiteral("Selector"), QStringLiteral("URLTest"), QStringLiteral("Fallback"),
                                      QStringLiteral("Relay"), QStringLiteral("LoadBalance")};

QString wireText(ActionMethod method) {
    const auto name = wireName(method);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString millisText(Micros span) {
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) + QStringLiteral(" ms");
}

}  // namespace

QCoro::Task<std::optional<CoreAnswer>> CoreHandlerInterface::_invoke(ActionMethod method, Json data,
                                                                      CoreSelectionEpoch::Guard isCurrent,
                                                                      std::optional<Micros> timeout,
                                                                      JsonKind kind) {
    Clock& time = clock();
    // Taken before the connection wait, so that wait counts against the caller's limit.
    const MonoTime started = time.monotonic();
    const Micros connectionLimit = timeout.value_or(CONNECTION_WAIT);
    const bool attached = co_await waitForConnection(connectionLimit);
    if (!attached) {
        log(LogLevel::error, QStringLiteral("Invoke pre ") + wireText(method) + QStringLiteral(" timeout ") +
                                 QStringLiteral("no core connection within ") + millisText(connectionLimit));
        co_return std::nullopt;
    }
    // Stays empty when the caller gave no limit, which leaves the reply wait to invoke's own
    // default. With a limit of 20 s and a connection after 3 s, 17 s remain for the reply.
    std::optional<Micros> remaining;
    if (timeout) {
        remaining = *timeout - (time.monotonic() - started);
        // The connection came, but the time is used up: nothing is sent, and unlike a failed wait
        // this is not logged.
        if (*remaining <= Micros::zero()) {
            co_return std::nullopt;
        }
    }
    // Asked after the wait, because the selection may have changed while the coroutine was
    // suspended. Nothing suspends between this test and the call of invoke. An empty guard counts
    // as current.
    if (isCurrent && !isCurrent()) {
        co_return std::nullopt;
    }
    auto sent = invoke(method, std::move(data), remaining, kind);
    co_return co_await std::move(sent);
}

Result<JsonValue> CoreHandlerInterface::parasResult(const CoreAnswer& answer) {
    if (answer.code == ResultType::success) {
        return Result<JsonValue>::success(JsonValue(answer.data()));
    }
    // Text is taken as it is, since dump() would put quotes around it; any other data becomes its
    // JSON text.
    return Result<JsonValue>::error(answer.data().is_string() ? QString::fromStdString(answer.data().get<std::string>())
                                                              : QString::fromStdString(answer.data().dump()));
}

ProxiesData readProxiesReply(const Json& reply, QString& logLine) {
    ProxiesData data;
    // An object under "proxies" selects the wrapped form, where every entry is taken over
    // unfiltered and the group list comes from "all". In the flat form the entries sit at the top
    // level and the group list has to be derived from their types.
    if (reply.contains("proxies") && reply["proxies"].is_object()) {
        for (const auto& [name, proxy] : reply["proxies"].items()) {
            data.proxies.insert_or_assign(QString::fromStdString(name), JsonValue(proxy));
        }
        // A missing or null "all" leaves the group list empty; the proxies are still returned.
        if (reply.contains("all") && !reply["all"].is_null()) {
            data.all = record::read<std::vector<QString>>(reply["all"]);
        }
        logLine = QStringLiteral("getProxies (wrapped): proxies=%1, all=%2").arg(data.proxies.size()).arg(data.all.size());
        return data;
    }
    for (const auto& [name, proxy] : reply.items()) {
        // "code" and "Port" are skipped whatever they hold, and so is every member that is not an
        // object. From {"Port": 1, "A": {"type": "Selector"}, "B": {"type": "x"}} come the proxies
        // A and B, with only A in the group list.
        if (name == "code" || name == "Port" || !proxy.is_object()) {
            continue;
        }
        const QString key = QString::fromStdString(name);
        const auto type = proxy.find("type");
        if (type != proxy.end() && type->is_string() && FLAT_GROUP_TYPES.contains(QString::fromStdString(type->get<std::string>()))) {
            data.all.push_back(key);
        }
        data.proxies.insert_or_assign(key, JsonValue(proxy));
    }
    QStringList names(data.all.begin(), data.all.end());
    logLine = QStringLiteral("getProxies (flat): proxies=%1, all=%2, allNames=[%3]")
                  .arg(data.proxies.size())
                  .arg(data.all.size())
                  .arg(names.join(QStringLiteral(", ")));
    return data;
}

QCoro::Task<ProxiesData> CoreHandlerInterface::getProxies() {
    // JsonKind::object matters: readProxiesReply walks the members of the reply by name.
    auto request = _invoke(ActionMethod::getProxies, nullptr, nullptr, std::nullopt, JsonKind::object);
    const auto answer = co_await std::move(request);
    if (!answer) {
        co_return ProxiesData{};
    }
    QString logLine;
    // A RecordError thrown here leaves through the task and reaches whoever awaits getProxies.
    ProxiesData data = readProxiesReply(answer->data(), logLine);
    log(LogLevel::info, logLine);
    co_return data;
}

QCoro::Task<QString> CoreHandlerInterface::asyncProbeData(QString testUrl, QString proxyName, int probeTimeMs,
                                                          bool freshConnection) {
    const int probeTime = std::clamp(probeTimeMs, MIN_PROBE_MS, MAX_PROBE_MS);
    Json params = Json::object();
    params["proxy-name"] = proxyName.toStdString();
    params["timeout"] = probeTime;
    params["test-url"] = testUrl.toStdString();
    params["min-bytes"] = PROBE_MIN_BYTES;
    if (freshConnection) {
        params["fresh-conn"] = true;
    }
    // The margin lets the core report its own timeout before this side gives up. The default of
    // 18000 ms gives 20 s; a request for 1000 ms is raised to 3000 and gives 5 s. Waiting for a
    // connection uses up the same limit.
    const Micros limit = std::chrono::milliseconds{probeTime} + PROBE_MARGIN;
    // The parameters travel as a JSON text inside a JSON string, not as a nested object.
    // JsonKind::string keeps the get<std::string>() below from meeting another type.
    auto request = _invoke(ActionMethod::asyncProbeData, Json(params.dump()), nullptr, limit, JsonKind::string);
    const auto answer = co_await std::move(request);
    // The empty text for a missing reply is what leastCoreDataProbeDetail reads as "core_silent".
    co_return answer ? QString::fromStdString(answer->data().get<std::string>()) : QString();
}
