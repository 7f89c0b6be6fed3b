/*
 * Reduces failures to a layer and a short error code, and builds the text forms that go with them.
 * A failure arrives as an exception_ptr and is rethrown to learn its type: a gateway failure
 * answers through its own virtual methods, another one goes through gwFaultOf and a switch over
 * its kind. The two paths recurse, since layer exceptions and races ask the same free functions
 * about the failures they hold. Texts are composed in the constructors, so a nested failure is
 * rendered when the outer one is built. Probe errors of the proxy core come as strings and are
 * matched by stage, code and byte count.
 */
#include "gateway/gw_failure.h"

#include <QtCore/QStringList>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "common/failure_text.h"
#include "gateway/gw_facility_failure.h"

namespace {

constexpr qsizetype RACE_TEXT_ERRORS = 3;       // a race's text form shows its first errors only
constexpr qsizetype CORE_CODE_CHARACTERS = 40;  // core codes are short; anything longer is noise

// A failed lookup and a failed connection share the kind GwFaultKind::socket, so only the message
// tells them apart. The match is case-sensitive: rewording the "Failed host lookup" text where it
// is made would turn dns failures into tcp ones here.
bool isLookupFailure(const QString& message) {
    return message.contains(QLatin1String("Failed host lookup")) ||
           message.contains(QLatin1String("No address associated with hostname"));
}

// The core's probe error codes and their layers.
constexpr std::pair<std::string_view, GwLayer> CORE_CODE_LAYERS[] = {
    {"dns_failed", GwLayer::dns},       {"conn_refused", GwLayer::tcp},  {"conn_reset", GwLayer::tcp},
    {"conn_aborted", GwLayer::tcp},     {"net_unreach", GwLayer::tcp},   {"host_unreach", GwLayer::tcp},
    {"tls_cert", GwLayer::tls},         {"tls_record", GwLayer::tls},    {"tls_alert", GwLayer::tls},
    {"tls_handshake", GwLayer::tls},    {"tls_error", GwLayer::tls},     {"bad_response", GwLayer::http},
    {"no_delay", GwLayer::http},        {"broken_pipe", GwLayer::proxy}, {"unexpected_eof", GwLayer::proxy},
    {"proxy_not_found", GwLayer::core}, {"bad_params", GwLayer::core},   {"bad_probe_url", GwLayer::core},
};

// What `read` makes of the gateway failure inside `failure`; none for any other failure.
template <typename Read>
auto readGwFailure(const std::exception_ptr& failure, Read read)
    -> std::optional<std::invoke_result_t<Read, const GwFailure&>> {
    // An exception_ptr shows its type only when rethrown. Both callers turn a null pointer away
    // first, because rethrowing null is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const GwFailure& e) {
        return read(e);
    } catch (...) {
        return std::nullopt;
    }
}

QString trimmedLower(const std::optional<QString>& text) { return text ? text->trimmed().toLower() : QString(); }

}  // namespace

GatewayError::GatewayError(QString message, GwLayer layer, QString code)
    : GatewayError(QStringLiteral("GatewayError"), std::move(message), layer, std::move(code)) {}

// The base is initialised before the members, so the text is composed while the message is still
// whole, and only then is the message moved. With kind "GatewayError" and message "bad reply",
// text() is "GatewayError: bad reply" and message() is "bad reply".
GatewayError::GatewayError(const QString& kind, QString message, GwLayer layer, QString code)
    : GwFailure(kind + QStringLiteral(": ") + message),
      _message(std::move(message)),
      _layer(layer),
      _code(std::move(code)) {}

// Looks only at the moment of the call and takes no share in the ownership, so the client can
// still go away right after it; a later step needs a check of its own.
void throwIfCancelled(const std::weak_ptr<int>& alive) {
    if (alive.expired()) {
        throw GatewayRequestCancelled();
    }
}

GatewaySubscriptionUnavailable::GatewaySubscriptionUnavailable(QString message)
    : GatewayError(QStringLiteral("GatewaySubscriptionUnavailable"), std::move(message), GwLayer::none,
                   QStringLiteral("gateway_error")) {}

// The integer code is kept beside the base's string code and does not enter gwErrCode(), which
// stays "region_subscription_unavailable" for either region code.
GatewayRegionSubscriptionUnavailable::GatewayRegionSubscriptionUnavailable(QString message, int code)
    : GatewayError(std::move(message), GwLayer::none, QStringLiteral("region_subscription_unavailable")), _code(code) {}

GatewayRequestBudgetExceeded::GatewayRequestBudgetExceeded(qint64 elapsedMs)
    : GwFailure(QStringLiteral("Gateway request budget exhausted")), _elapsedMs(elapsedMs) {}

// All four values go into one arg() call, so a "%1" inside the cause's text is not taken for a
// placeholder. Tag and cause are read for the base's text before the members take them over.
GwLayerException::GwLayerException(QString tag, std::exception_ptr cause, qint64 elapsedMs, GwLayer layer)
    : GwFailure(QStringLiteral("GwLayerException(%1/%2, %3ms): %4")
                    .arg(tag, wireNameText(layer), QString::number(elapsedMs), gwFailureText(cause))),
      _tag(std::move(tag)),
      _cause(std::move(cause)),
      _elapsedMs(elapsedMs),
      _layer(layer) {}

// Recursive when the cause is itself a layer exception or a race; a null cause gives "none".
QString GwLayerException::gwErrCode() const { return gwErrCodeOf(_cause); }

QString GwAttempt::node() const { return provider + u'#' + QString::number(id); }

Json GwAttempt::toDetail() const {
    return Json{{"ep", node().toStdString()},
                {"ip", ip.toStdString()},
                {"port", port},
                {"layer", std::string(wireName(layer))},
                {"err", err.toStdString()},
                {"ms", ms}};
}

QString GwAttempt::text() const {
    return QStringLiteral("%1 %2:%3 %4/%5 %6ms")
        .arg(node(), ip, QString::number(port), wireNameText(layer), err, QString::number(ms));
}

GatewayUnreachable::GatewayUnreachable(QString message, QList<GwAttempt> attempts)
    : GwFailure(QStringLiteral("GatewayUnreachable: ") + message),
      _message(std::move(message)),
      _attempts(std::move(attempts)) {}

GwLayer GatewayUnreachable::gwLayer() const {
    QList<GwLayer> layers;
    for (const GwAttempt& attempt : _attempts) {
        layers.append(attempt.layer);
    }
    return dominantGwLayerOf(layers);
}

// The last attempt decides the code while the layer is a majority, so the two may describe
// different attempts: tcp, tcp, then tls gives layer tcp with the code of the tls attempt.
QString GatewayUnreachable::gwErrCode() const {
    return _attempts.isEmpty() ? QStringLiteral("no_endpoint") : _attempts.last().err;
}

GatewayDeadlineExceeded::GatewayDeadlineExceeded(QString message, QList<GwAttempt> attempts, qint64 elapsedMs)
    : GatewayUnreachable(std::move(message), std::move(attempts)), _elapsedMs(elapsedMs) {}

namespace {

QString raceText(const QList<std::exception_ptr>& errors) {
    QStringList shown;
    // first() must not be asked for more than the list holds, hence the minimum. Five errors show
    // three texts, yet the count in the text stays 5.
    for (const auto& error : errors.first(std::min(errors.size(), RACE_TEXT_ERRORS))) {
        shown.append(gwFailureText(error));
    }
    // The joined texts are appended after arg() has run, so percent signs in them stay as they
    // are.
    return QStringLiteral("GwRaceFailure(%1 errors): ").arg(errors.size()) + shown.join(QStringLiteral(" | "));
}

}  // namespace

GwRaceFailure::GwRaceFailure(QList<std::exception_ptr> errors)
    : GwFailure(raceText(errors)), _errors(std::move(errors)) {}

GwLayer GwRaceFailure::gwLayer() const { return dominantGwLayer(_errors); }

// Takes the first error to arrive, unlike GatewayUnreachable, which takes its last attempt.
QString GwRaceFailure::gwErrCode() const {
    return _errors.isEmpty() ? QStringLiteral("race_empty") : gwErrCodeOf(_errors.first());
}

QString gwErrCodeOf(const std::exception_ptr& failure) {
    if (!failure) {
        return QStringLiteral("none");
    }
    // A race's and a layer exception's own codes already follow their first error and cause.
    if (auto code = readGwFailure(failure, [](const GwFailure& e) { return e.gwErrCode(); })) {
        return *std::move(code);
    }
    const auto fault = gwFaultOf(failure);
    if (!fault) {
        return QStringLiteral("unknown");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a new kind
    // that is not handled here.
    switch (fault->kind) {
        case GwFaultKind::certificateRejected:
            return QStringLiteral("cert_rejected");
        case GwFaultKind::tlsHandshake:
            return QStringLiteral("tls_handshake");
        case GwFaultKind::timeout:
            return QStringLiteral("timeout");
        case GwFaultKind::tlsOther:
            return QStringLiteral("tls_error");
        case GwFaultKind::socket:
            if (isLookupFailure(fault->message)) {
                return QStringLiteral("host_lookup_failed");
            }
            // An OS code of 111 gives "socket_111".
            return fault->osCode ? QStringLiteral("socket_") + QString::number(*fault->osCode)
                                 : QStringLiteral("socket_error");
        case GwFaultKind::format:
            return QStringLiteral("bad_format");
        case GwFaultKind::http:
            return QStringLiteral("http_error");
        // A bare OS error has no code of its own and ends as "unknown", although classifyGwLayer
        // puts it at tcp.
        case GwFaultKind::osError:
            break;
    }
    return QStringLiteral("unknown");
}

GwLayer classifyGwLayer(const std::exception_ptr& failure) {
    if (!failure) {
        return GwLayer::none;
    }
    if (const auto layer = readGwFailure(failure, [](const GwFailure& e) { return e.gwLayer(); })) {
        return *layer;
    }
    const auto fault = gwFaultOf(failure);
    if (!fault) {
        return GwLayer::none;
    }
    switch (fault->kind) {
        case GwFaultKind::certificateRejected:
        case GwFaultKind::tlsHandshake:
        case GwFaultKind::tlsOther:
            return GwLayer::tls;
        case GwFaultKind::socket:
            return isLookupFailure(fault->message) ? GwLayer::dns : GwLayer::tcp;
        case GwFaultKind::http:
        case GwFaultKind::format:
            return GwLayer::http;
        case GwFaultKind::osError:
            return GwLayer::tcp;
        // A time-out alone does not say which step was waiting. When a step wraps it in a
        // GwLayerException, that exception's layer is returned above and this case is not reached.
        case GwFaultKind::timeout:
            break;
    }
    return GwLayer::none;
}

GwLayer dominantGwLayer(const QList<std::exception_ptr>& failures) {
    QList<GwLayer> layers;
    for (const auto& failure : failures) {
        layers.append(classifyGwLayer(failure));
    }
    return dominantGwLayerOf(layers);
}

GwLayer dominantGwLayerOf(const QList<GwLayer>& layers) {
    GwLayer best = GwLayer::none;
    qsizetype bestCount = 0;
    for (const GwLayer layer : enumValues<GwLayer>()) {
        // A count of zero for none keeps it from winning even as the majority: none, none, none,
        // tls gives tls.
        const qsizetype count = layer == GwLayer::none ? 0 : layers.count(layer);
        // Starting from zero, the strict comparison also leaves the result at none when no layer
        // was counted.
        if (count > bestCount) {  // strictly: a tie keeps the layer declared first
            best = layer;
            bestCount = count;
        }
    }
    return best;
}

QString gwFailureText(const std::exception_ptr& failure) {
    if (!failure) {
        return QStringLiteral("none");
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {  // a gateway failure's what() is its text form
        // GwFailure stores what() through toStdString(), which writes UTF-8, so decoding it as
        // UTF-8 restores the original text.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QString shownFailureText(const std::exception& failure) {
    // The cast also matches classes derived from GatewayError, so subscription failures lose their
    // kind prefix here too.
    if (const auto* gateway = dynamic_cast<const GatewayError*>(&failure)) {
        return gateway->message();
    }
    return failureText(failure);
}

QString gwFailureTypeName(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        int status = 0;
        // typeid on the reference gives the thrown object's real class, not std::exception. The
        // demangler allocates the buffer, so it must be released with free() after the name is
        // copied; on failure the raw type name is used and freeing null does nothing.
        char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString text = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(typeid(e).name());
        std::free(name);
        return text;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

bool isGwTransportFailure(const std::exception_ptr& failure) {
    if (!failure) {
        return false;
    }
    try {
        // The handlers go by the outermost type. GatewayDeadlineExceeded is caught as a
        // GatewayUnreachable, and a GwLayerException counts whatever its cause, even when that is
        // a GatewayError.
        std::rethrow_exception(failure);
    } catch (const GatewayUnreachable&) {
        return true;
    } catch (const GwRaceFailure&) {
        return true;
    } catch (const GatewayRequestBudgetExceeded&) {
        return true;
    } catch (const GwLayerException&) {
        return true;
    } catch (...) {
        return false;
    }
}

GwLayer gwLayerFromCore(const std::optional<QString>& code, const std::optional<QString>& stage, qint64 bytes) {
    const QString where = trimmedLower(stage);
    const QString what = trimmedLower(code);
    // A known stage outranks the code: stage "dial" with code "tls_cert" gives tcp. A missing,
    // blank or unlisted stage falls through to the table.
    if (where == QLatin1String("core")) {
        return GwLayer::core;
    }
    if (where == QLatin1String("dial")) {
        // Dialling covers the name lookup as well as the connection, so this is the one stage
        // where the code still matters.
        return what == QLatin1String("dns_failed") ? GwLayer::dns : GwLayer::tcp;
    }
    if (where == QLatin1String("tls")) {
        return GwLayer::tls;
    }
    if (where == QLatin1String("http")) {
        return GwLayer::http;
    }
    if (where == QLatin1String("read")) {
        return GwLayer::proxy;
    }
    // The table is matched exactly and its entries are lower case, which is why the code was
    // lowered first. An unlisted code with the default of -1 bytes ends as none.
    const std::string key = what.toStdString();
    for (const auto& [listed, layer] : CORE_CODE_LAYERS) {
        if (listed == key) {
            return layer;
        }
    }
    // Data had started to flow: the path behind the proxy broke.
    return bytes >= 1 ? GwLayer::proxy : GwLayer::none;
}

QString gwErrCodeFromCore(const std::optional<QString>& code, const QString& fallback) {
    // The case is kept, unlike in gwLayerFromCore: " Conn_Reset " is recorded as "Conn_Reset". The
    // fallback is returned as given, neither trimmed nor cut.
    const QString trimmed = code ? code->trimmed() : QString();
    return trimmed.isEmpty() ? fallback : trimmed.left(CORE_CODE_CHARACTERS);
}
