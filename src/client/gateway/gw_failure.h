#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/json_value.h"
#include "enum/gw_layer.h"

// The gateway's failures and the reduction of any failure to two small values: the layer where
// it happened and a short error code. Attempts, reports and telemetry carry those two; the
// failures themselves travel inside coroutine chains and are caught at operation boundaries.

// Every failure the gateway raises itself.
class GwFailure : public std::exception {
public:
    virtual GwLayer gwLayer() const = 0;
    virtual QString gwErrCode() const = 0;
    // The text form.
    const QString& text() const { return _text; }
    const char* what() const noexcept override { return _what.c_str(); }

protected:
    explicit GwFailure(QString text) : _text(std::move(text)), _what(_text.toStdString()) {}

private:
    QString _text;
    std::string _what;
};

// A verification, envelope or operation failure; "GatewayError: " and the message.
class GatewayError : public GwFailure {
public:
    explicit GatewayError(QString message, GwLayer layer = GwLayer::none,
                          QString code = QStringLiteral("gateway_error"));
    const QString& message() const { return _message; }
    GwLayer gwLayer() const override { return _layer; }
    QString gwErrCode() const override { return _code; }

protected:
    GatewayError(const QString& kind, QString message, GwLayer layer, QString code);

private:
    QString _message;
    GwLayer _layer;
    QString _code;
};

// The back end has no subscription for the account (reply code 4004).
class GatewaySubscriptionUnavailable : public GatewayError {
public:
    explicit GatewaySubscriptionUnavailable(QString message);
};

// The subscription is refused for the user's region; code is 45101 or 45102.
class GatewayRegionSubscriptionUnavailable : public GatewayError {
public:
    GatewayRegionSubscriptionUnavailable(QString message, int code);
    int code() const { return _code; }

private:
    int _code;
};

// A request budget ran out after elapsedMs.
class GatewayRequestBudgetExceeded : public GwFailure {
public:
    explicit GatewayRequestBudgetExceeded(qint64 elapsedMs);
    qint64 elapsedMs() const { return _elapsedMs; }
    GwLayer gwLayer() const override { return GwLayer::none; }
    QString gwErrCode() const override { return QStringLiteral("request_deadline"); }

private:
    qint64 _elapsedMs;
};

// A failure of one step of the transport or the resolver ("tcp_connect", "tls_handshake",
// "http_io", "doh_empty" ...) at a layer the step knows; its code is that of its cause.
class GwLayerException : public GwFailure {
public:
    GwLayerException(QString tag, std::exception_ptr cause, qint64 elapsedMs, GwLayer layer);
    const QString& tag() const { return _tag; }
    const std::exception_ptr& cause() const { return _cause; }
    qint64 elapsedMs() const { return _elapsedMs; }
    GwLayer gwLayer() const override { return _layer; }
    QString gwErrCode() const override;

private:
    QString _tag;
    std::exception_ptr _cause;
    qint64 _elapsedMs;
    GwLayer _layer;
};

// One failed attempt of a request on one endpoint and address.
struct GwAttempt {
    qint64 id = 0;     // the endpoint's id
    QString provider;  // the endpoint's provider
    QString ip;        // the address, masked, or "doh" when a name lookup gave none
    int port = 0;
    GwLayer layer = GwLayer::none;
    QString err;    // the failure's error code
    qint64 ms = 0;  // how long the attempt took

    // provider#id
    QString node() const;
    // {"ep", "ip", "port", "layer", "err", "ms"} in that order, the layer by name.
    Json toDetail() const;
    // "cloudflare#3 104.16.*.*:443 tls/tls_handshake 812ms"
    QString text() const;
    bool operator==(const GwAttempt&) const = default;
};

// Every endpoint of a request failed; the layer is the attempts' dominant one, the code the
// last attempt's ("no_endpoint" without attempts).
class GatewayUnreachable : public GwFailure {
public:
    GatewayUnreachable(QString message, QList<GwAttempt> attempts);
    const QString& message() const { return _message; }
    const QList<GwAttempt>& attempts() const { return _attempts; }
    GwLayer gwLayer() const override;
    QString gwErrCode() const override;

private:
    QString _message;
    QList<GwAttempt> _attempts;
};

// The request's deadline ran out before any endpoint answered.
class GatewayDeadlineExceeded : public GatewayUnreachable {
public:
    GatewayDeadlineExceeded(QString message, QList<GwAttempt> attempts, qint64 elapsedMs);
    qint64 elapsedMs() const { return _elapsedMs; }

private:
    qint64 _elapsedMs;
};

// Every racer failed; errors in arrival order.
class GwRaceFailure : public GwFailure {
public:
    explicit GwRaceFailure(QList<std::exception_ptr> errors);
    const QList<std::exception_ptr>& errors() const { return _errors; }
    GwLayer gwLayer() const override;
    QString gwErrCode() const override;

private:
    QList<std::exception_ptr> _errors;
};

// The request was called off. Not a gateway failure: layer none, code "unknown".
class GatewayRequestCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "GatewayRequestCancelled"; }
};

// A call's check that its client still stands: GatewayRequestCancelled once `alive` has expired.
void throwIfCancelled(const std::weak_ptr<int>& alive);

// The short error code of a failure ("none" for none). First match: a gateway failure's own
// code (a layer exception's is its cause's); a certificate rejection "cert_rejected"; a TLS
// handshake failure "tls_handshake"; a time-out "timeout"; another TLS failure "tls_error"; a
// socket failure "host_lookup_failed" for a failed name lookup, else "socket_" and its OS code,
// else "socket_error"; a parse failure "bad_format"; an HTTP protocol failure "http_error";
// anything else "unknown".
QString gwErrCodeOf(const std::exception_ptr& failure);
// The layer of a failure: a gateway failure's own; TLS failures tls; socket failures dns for a
// failed name lookup, else tcp; HTTP protocol and parse failures http; a bare OS error tcp;
// anything else (time-outs, none) none.
GwLayer classifyGwLayer(const std::exception_ptr& failure);
// The layer most failures share, none not counted; a tie goes to the layer declared first;
// none when nothing counts.
GwLayer dominantGwLayer(const QList<std::exception_ptr>& failures);
GwLayer dominantGwLayerOf(const QList<GwLayer>& layers);
// The text form of any failure: a gateway failure's own, else what() of a standard exception.
QString gwFailureText(const std::exception_ptr& failure);
// A failure's text as a screen or a log line shows it: a gateway error's message alone, else
// what().
QString shownFailureText(const std::exception& failure);
// The class name of a failure ("GatewayUnreachable"), for log lines; "unknown" for one that is
// no standard exception.
QString gwFailureTypeName(const std::exception_ptr& failure);
// Whether a failure is the road's and not the answer's: no endpoint got through (unreachable,
// deadline, a failed race, a spent budget, a transport step). Verification, envelope and
// cancellation failures are not.
bool isGwTransportFailure(const std::exception_ptr& failure);

// The layer of a proxy core's probe error: by the stage ("core", "dial", "tls", "http", "read"),
// else by the code, else proxy once bytes had flowed (bytes >= 1), else none. Both are trimmed
// and compared in lower case; none counts as empty.
GwLayer gwLayerFromCore(const std::optional<QString>& code, const std::optional<QString>& stage, qint64 bytes = -1);
// A core error code fit for a record: trimmed and cut to 40 characters; the fallback when blank.
QString gwErrCodeFromCore(const std::optional<QString>& code, const QString& fallback);
