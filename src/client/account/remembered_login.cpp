/*
 * Compares the given address with the stored one after trimming and lower-casing both, and on a
 * match drops the preferences first and the secure password last; otherwise nothing changes.
 */
#include "account/remembered_login.h"

#include "storage/preferences.h"
#include "storage/secure_store.h"

namespace remembered_login_detail {

QString normalised(const QString& email) { return email.trimmed().toLower(); }

}  // namespace remembered_login_detail

QCoro::Task<bool> forgetRememberedLogin(Preferences& preferences, SecureStore& secureStore, QString email) {
    using namespace remembered_login;
    using remembered_login_detail::normalised;
    const QString wanted = normalised(email);
    // A stored address made of blanks also normalises to an empty string, so without this stop an
    // empty argument would match it.
    if (wanted.isEmpty()) {
        co_return false;
    }
    const auto stored = preferences.getString(QString::fromLatin1(EMAIL_KEY));
    if (!stored || normalised(*stored) != wanted) {
        co_return false;
    }
    preferences.remove(QString::fromLatin1(REMEMBER_KEY));
    preferences.remove(QString::fromLatin1(EMAIL_KEY));
    preferences.remove(QString::fromLatin1(OLD_PASSWORD_KEY));
    // A password left in the secure store is never read without the remembered address.
    co_await secureStore.deleteKey(QString::fromLatin1(SECURE_PASSWORD_KEY));
    co_return true;
}
