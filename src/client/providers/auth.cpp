/*
 * The signed-in flag is computed from the token cell, so setting the token updates it, and its
 * watchers hear only when the answer flips.
 */
#include "providers/auth.h"

std::optional<QString> AuthToken::initial(bool hasSession) {
    return hasSession ? std::optional(QString::fromLatin1(SESSION_TOKEN)) : std::nullopt;
}

// Kept: the session outlives any screen that watches it.
const Provider<AuthToken> authTokenProvider = makeProvider<AuthToken>(QStringLiteral("authTokenProvider"), CellLifetime::kept);

const Provider<FunctionCell<bool>> isLoggedInProvider = computedCell<bool>("isLoggedInProvider", [](ComputeScope& scope) {
    const auto token = scope.watch(authTokenProvider);
    // The has_value() check must come first, since dereferencing an empty optional is undefined.
    return token.has_value() && !token->isEmpty();
});
