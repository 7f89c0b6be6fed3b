#pragma once

#include <QtCore/QString>

#include <exception>

#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"

// What a screen says of a failure, by its class: the back end's own words where a gateway error
// carries them, the catalogue's network message where no endpoint got through (unreachable, a
// deadline, a spent budget, a transport step), the catalogue's plain network error otherwise. The
// detail (endpoints, attempts, class names) is the log's, never a screen's.
inline QString screenFailureText(const std::exception_ptr& failure, const AppLocalizations& texts) {
    if (failure && isGwTransportFailure(failure)) {
        return texts.networkException();
    }
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const GatewayError& e) {
        if (!e.message().trimmed().isEmpty()) {
            return e.message();
        }
    } catch (...) {
        // Every other class reads as the request's failure.
    }
    return texts.networkError();
}
