#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

class Preferences;
class SecureStore;

// Where the sign-in screen keeps the remembered sign-in.
namespace remembered_login {
// Preference: the remember box was ticked.
inline constexpr auto REMEMBER_KEY = "login_remember";
// Preference: the remembered address.
inline constexpr auto EMAIL_KEY = "login_email";
// Preference: the password as an earlier version kept it, moved to the secure store when read.
inline constexpr auto OLD_PASSWORD_KEY = "login_password";
// Secure store: the remembered password.
inline constexpr auto SECURE_PASSWORD_KEY = "login_password_secure";
}  // namespace remembered_login

// Removes the remembered sign-in when it is the given address (trimmed, case ignored): the
// preferences "login_remember", "login_email", "login_password" and the secure entry
// "login_password_secure" (a failed delete is ignored). True when it was removed.
QCoro::Task<bool> forgetRememberedLogin(Preferences& preferences, SecureStore& secureStore, QString email);
