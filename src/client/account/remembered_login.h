#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

class Preferences;
class SecureStore;

// Removes the remembered sign-in when it is the given address (trimmed, case ignored): the
// preferences "login_remember", "login_email", "login_password" and the secure entry
// "login_password_secure" (a failed delete is ignored). True when it was removed.
QCoro::Task<bool> forgetRememberedLogin(Preferences& preferences, SecureStore& secureStore, QString email);
