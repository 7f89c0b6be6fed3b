#pragma once

#include <QtCore/QString>

#include <optional>

#include "providers/computed.h"
#include "providers/container.h"
#include "providers/provider.h"

// The session token the screens watch: "gw-session" while a gateway session exists, none
// otherwise. Seeded at start from the gateway session; the sign-in and sign-out flows set it.
class AuthToken : public Cell<std::optional<QString>> {
public:
    static constexpr auto SESSION_TOKEN = "gw-session";
    std::optional<QString> build() override { return std::nullopt; }
    // The first value for a session that exists or not.
    static std::optional<QString> initial(bool hasSession);
};

extern const Provider<AuthToken> authTokenProvider;
// True while the token cell holds a non-empty text.
extern const Provider<FunctionCell<bool>> isLoggedInProvider;
