/*
 * Sorts failures of sockets, HTTP replies, parsers and system calls into fault kinds, each with a
 * message and, where one cause is known, an OS error number. The gwSocketFailure and
 * gwReplyFailure overloads that take a Qt object only extract its values; the mapping sits in the
 * overloads that take plain values. gwFaultOf goes the other way and reads a caught exception back
 * into a fault.
 */
#include "gateway/gw_facility_failure.h"

#include <QtNetwork/QSslSocket>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>
#include <yaml-cpp/exceptions.h>

#include "gateway/gw_log.h"

namespace {

// nlohmann's id of a number too large for its type ("1e400").
constexpr int JSON_NUMBER_OVERFLOW = 406;

// Qt reports socket errors without errno; these are the ones with a single cause, the rest
// merge several (NetworkError is unreachable, timed out and more) and carry no code.
std::optional<int> osCodeOf(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return ECONNREFUSED;
        case QAbstractSocket::SocketAccessError:
            return EACCES;
        case QAbstractSocket::SocketTimeoutError:
            return ETIMEDOUT;
        case QAbstractSocket::AddressInUseError:
            return EADDRINUSE;
        case QAbstractSocket::SocketAddressNotAvailableError:
            return EADDRNOTAVAIL;
        default:
            return std::nullopt;
    }
}

// Shared by sockets and replies, so a failed lookup reads the same from both. Qt's own error text
// is dropped, since it may name the host unmasked.
GwFacilityFailure lookupFailure(const QString& host) {
    return {GwFaultKind::socket, QStringLiteral("Failed host lookup: ") + gwMaskHost(host)};
}

}  // namespace

GwFacilityFailure::GwFacilityFailure(GwFaultKind kind, const QString& message, std::optional<int> osCode)
    : std::runtime_error(message.toStdString()), _kind(kind), _osCode(osCode) {}

std::optional<GwFault> gwFaultOf(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try
    // block.
    if (!failure) {
        return std::nullopt;
    }
    try {
        // Rethrowing is how the type behind the pointer is found. A type without a handler below
        // ends in the last one and gives no fault.
        std::rethrow_exception(failure);
    } catch (const GwFacilityFailure& e) {
        return GwFault{e.kind(), QString::fromStdString(e.what()), e.osCode()};
    } catch (const nlohmann::json::parse_error& e) {
        return GwFault{GwFaultKind::format, QString::fromStdString(e.what()), std::nullopt};
    } catch (const nlohmann::json::out_of_range& e) {
        // A number past a double's range is bad text too; other range errors are no parse failure.
        if (e.id != JSON_NUMBER_OVERFLOW) {
            return std::nullopt;
        }
        return GwFault{GwFaultKind::format, QString::fromStdString(e.what()), std::nullopt};
    } catch (const YAML::ParserException& e) {
        return GwFault{GwFaultKind::format, QString::fromStdString(e.what()), std::nullopt};
    } catch (const std::system_error& e) {
        return GwFault{GwFaultKind::osError, QString::fromStdString(e.what()), e.code().value()};
    } catch (...) {
        return std::nullopt;
    }
}

GwFacilityFailure gwSocketFailure(const QAbstractSocket& socket, const QString& host) {
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    // A plain TCP socket makes the cast null and so counts as having no certificate errors.
    return gwSocketFailure(socket.error(), socket.errorString(), host, tls && !tls->sslHandshakeErrors().isEmpty());
}

GwFacilityFailure gwSocketFailure(QAbstractSocket::SocketError error, const QString& errorString, const QString& host,
                                  bool certificateErrors) {
    switch (error) {
        case QAbstractSocket::SslHandshakeFailedError:
            // Qt has one error for every failed handshake; the flag separates a refused
            // certificate from other causes, such as a connection that broke off midway.
            return {certificateErrors ? GwFaultKind::certificateRejected : GwFaultKind::tlsHandshake, errorString};
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return {GwFaultKind::tlsOther, errorString};
        case QAbstractSocket::HostNotFoundError:
            return lookupFailure(host);
        default:
            // A socket timeout stays of kind socket and carries ETIMEDOUT, whereas gwReplyFailure
            // gives a reply's timeout the kind timeout without a code.
            return {GwFaultKind::socket, errorString, osCodeOf(error)};
    }
}

// QNetworkReply announces certificate errors only through its sslErrors signal and keeps no list
// to ask for, so the caller has to pass on whether there were some. After a redirect, url() is the
// address reached last, and its host is the one named.
GwFacilityFailure gwReplyFailure(const QNetworkReply& reply, bool certificateErrors) {
    return gwReplyFailure(reply.error(), reply.errorString(), reply.url().host(), certificateErrors);
}

GwFacilityFailure gwReplyFailure(QNetworkReply::NetworkError error, const QString& errorString, const QString& host,
                                 bool certificateErrors) {
    switch (error) {
        case QNetworkReply::HostNotFoundError:
            return lookupFailure(host);
        case QNetworkReply::ConnectionRefusedError:
            return {GwFaultKind::socket, errorString, ECONNREFUSED};
        case QNetworkReply::TimeoutError:
            return {GwFaultKind::timeout, errorString};
        case QNetworkReply::SslHandshakeFailedError:
            return {certificateErrors ? GwFaultKind::certificateRejected : GwFaultKind::tlsHandshake, errorString};
        default:
            // The rest is split by Qt's numbering: RemoteHostClosedError (2) becomes socket,
            // ContentNotFoundError (203) becomes http.
            break;
    }
    // Connection and proxy errors come below 200; content, protocol and server errors above.
    return {error < QNetworkReply::ContentAccessDenied ? GwFaultKind::socket : GwFaultKind::http, errorString};
}

// The phase opens the message: "connect" gives "connect timed out". No OS code is set, as the kind
// already tells the cause.
GwFacilityFailure gwTimeoutFailure(const QString& phase) {
    return {GwFaultKind::timeout, phase + QStringLiteral(" timed out")};
}
