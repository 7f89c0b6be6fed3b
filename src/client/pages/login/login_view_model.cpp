/*
 * Runs the sign-in screen: its fields, the remembered credentials, sign-in with its refusals and
 * retries, guest entry, links and the language choice. open() creates a _screen object that stands
 * for one visit, and close() destroys it. Each longer operation is a coroutine that takes a
 * pointer to the model and one to that object, then checks them after waiting, so a late answer
 * does not touch a later visit. _busy blocks overlapping sign-ins, and _replacing hands the
 * clearing of _busy over to a device replacement.
 */
#include "pages/login/login_view_model.h"

#include <array>
#include <stdexcept>

#include "account/remembered_login.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "pages/login/login_rules.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"

namespace {

using login_rules::LoginText;

// The language sheet's choices in order; none follows the system.
struct LanguageChoice {
    // The value stored in the app settings and compared with them, so changing one makes existing
    // choices of that language show as unchecked.
    const char* locale;
    const char* name;
};
// The order is part of the answer's meaning: sheet row n stands for entry n - 1, as row 0 is the
// system's language.
constexpr std::array<LanguageChoice, 6> LANGUAGES{{
    {"en", "English"},
    {"fa", "فارسی"},
    {"ja", "日本語"},
    {"ru", "Русский"},
    {"zh_CN", "简体中文"},
    {"zh_TW", "繁體中文"},
}};

// Wide enough for a device's name, its subtitle and the sign-out action on one line.
constexpr double DEVICE_LIMIT_WIDTH = 360;

// An exception_ptr shows its type only when rethrown. It must not be null; _login calls this only
// when no reply came, which means that an exception was caught.
bool unreachable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GatewayUnreachable&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The pointer is a by-value parameter, so the coroutine keeps its own copy, and a retry chosen
// after the model is gone does nothing.
QCoro::Task<void> retryLogin(QPointer<LoginViewModel> model) {
    if (model) {
        co_await model->_login(true);
    }
}

}  // namespace

const QUrl LoginViewModel::DEVICE_LIMIT_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Login/DeviceLimitDialog.qml")};
const QUrl LoginViewModel::LANGUAGE_SHEET{QStringLiteral("qrc:/Vemra/Pages/Login/LanguageSheet.qml")};

LoginViewModel::LoginViewModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    connect(&_s.texts, &AppLocalizations::localeChanged, this, &LoginViewModel::textsChanged);
}

LoginViewModel::~LoginViewModel() = default;

// An unchanged value emits nothing, so a field that writes back what it was just given starts no
// further round of updates. The other setters keep the same rule.
void LoginViewModel::setEmail(const QString& value) {
    if (_email != value) {
        _email = value;
        emit changed();
    }
}

void LoginViewModel::setPassword(const QString& value) {
    if (_password != value) {
        _password = value;
        emit changed();
    }
}

void LoginViewModel::setHidePassword(bool hide) {
    if (_hidePassword != hide) {
        _hidePassword = hide;
        emit changed();
    }
}

void LoginViewModel::setRemember(bool remember) {
    if (_remember != remember) {
        _remember = remember;
        emit changed();
    }
}

void LoginViewModel::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        emit changed();
    }
}

QString LoginViewModel::locale() const { return _s.texts.locale(); }

QString LoginViewModel::freeTrialText() const { return login_rules::loginText(LoginText::freeTrial, locale()); }

QString LoginViewModel::recoveryEntryText() const { return _s.recoveryEntryText ? _s.recoveryEntryText() : QString(); }

// Dropped once the screen has closed, so callers may report a late result without checking first.
void LoginViewModel::showMessage(const QString& text) {
    if (shown()) {
        _s.dialogs.showToast(ToastRequest{.text = text, .duration = MESSAGE_FOR});
    }
}

// Empty means that the code has no text of its own here; each caller then falls back to its own
// wording.
QString LoginViewModel::refusalText(const GwAuthResult& reply) const {
    if (reply.code == login_rules::LOCAL_STORE_FAILURE) {
        return login_rules::loginText(LoginText::localStoreFailure, locale());
    }
    if (reply.code == login_rules::CLOCK_SKEW) {
        return login_rules::loginText(LoginText::clockSkew, locale());
    }
    return {};
}

// Standard exceptions and other thrown types get their text from different helpers, and both end
// up after the localized "login failed" and a colon.
QString LoginViewModel::loginFailedText(const std::exception_ptr& failure) const {
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = shownFailureText(e);
    } catch (...) {
        text = gwFailureText(failure);
    }
    return _s.texts.loginFailed() + QStringLiteral(": ") + text;
}

// ---- the screen's life ---------------------------------------------------------------------

void LoginViewModel::open() {
    close();
    // The new object must exist before the loading starts, because _loadSavedCredentials takes its
    // pointer to the visit from _screen.
    _screen = std::make_unique<QObject>();
    detached(_loadSavedCredentials());
}

void LoginViewModel::close() {
    // Destroying the object turns the pointers held by waiting coroutines null, which is how they
    // learn that their visit is over.
    _screen.reset();
    // The members are set directly, not through the setters, so the whole reset gives a single
    // changed().
    _email.clear();
    _password.clear();
    _busy = false;
    _hidePassword = true;
    _remember = false;
    _replacing = false;
    emit changed();
}

// ---- remembered credentials ----------------------------------------------------------------

QCoro::Task<void> LoginViewModel::_loadSavedCredentials() {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    Preferences& preferences = _s.preferences;
    // The stored flag is optional: comparing with true treats a missing one like false, and the
    // fields stay empty.
    if (preferences.getBool(QString::fromLatin1(remembered_login::REMEMBER_KEY)) != true) {
        co_return;
    }
    const QString email = preferences.getString(QString::fromLatin1(remembered_login::EMAIL_KEY)).value_or(QString());
    auto reading = _s.secureStore.read(QString::fromLatin1(remembered_login::SECURE_PASSWORD_KEY));
    const SecureStore::ReadResult secure = co_await std::move(reading);
    if (!secure.ok()) {
        // Goes to the handler of uncaught errors; the screen stays as it is.
        throw std::runtime_error("remembered password unreadable: " + secure.error->toStdString());
    }
    QString password = secure.value.value_or(QString());
    const QString oldKey = QString::fromLatin1(remembered_login::OLD_PASSWORD_KEY);
    // Moves a password from its old preferences key into the secure store. A password already in
    // the secure store wins; the old one is used only when that is empty.
    if (preferences.containsKey(oldKey)) {
        const QString old = preferences.getString(oldKey).value_or(QString());
        if (password.isEmpty() && !old.isEmpty()) {
            password = old;
            auto moving = _s.secureStore.write(QString::fromLatin1(remembered_login::SECURE_PASSWORD_KEY), old);
            const SecureStore::ChangeResult moved = co_await std::move(moving);
            if (!moved.ok()) {
                throw std::runtime_error("remembered password not moved: " + moved.error->toStdString());
            }
        }
        // Reached only after a successful write or when there was nothing to move. A failed write
        // throws before this, so the old entry is still there for the next try.
        preferences.remove(oldKey);
    }
    // The move above is completed even if the screen closed meanwhile; only filling in the fields
    // depends on it.
    if (self && still(screen)) {
        _remember = true;
        _email = email;
        _password = password;
        emit changed();
    }
}

QCoro::Task<void> LoginViewModel::_saveCredentials(QString email, QString password) {
    Preferences& preferences = _s.preferences;
    const QString secureKey = QString::fromLatin1(remembered_login::SECURE_PASSWORD_KEY);
    bool saved = true;
    SecureStore::ChangeResult secure;
    if (_remember) {
        // If the flag cannot be written, the email is not tried. The secure store is still
        // written, and the failure is reported at the end.
        saved = preferences.setBool(QString::fromLatin1(remembered_login::REMEMBER_KEY), true) &&
                preferences.setString(QString::fromLatin1(remembered_login::EMAIL_KEY), email);
        auto writing = _s.secureStore.write(secureKey, password);
        secure = co_await std::move(writing);
    } else {
        saved = preferences.remove(QString::fromLatin1(remembered_login::REMEMBER_KEY)) && preferences.remove(QString::fromLatin1(remembered_login::EMAIL_KEY));
        auto deleting = _s.secureStore.deleteKey(secureKey);
        secure = co_await std::move(deleting);
    }
    // The removal stands left of && so that it runs even when an earlier step has already failed.
    saved = preferences.remove(QString::fromLatin1(remembered_login::OLD_PASSWORD_KEY)) && saved;
    // When both stores failed, the secure store's error is the one reported.
    if (!secure.ok()) {
        throw std::runtime_error(secure.error->toStdString());
    }
    if (!saved) {
        throw std::runtime_error("preferences not saved");
    }
}

// Turns a failed save into a log warning, so that a sign-in which succeeded still goes on to its
// next steps.
QCoro::Task<void> LoginViewModel::_saveCredentialsQuietly(QString email, QString password) {
    QPointer<LoginViewModel> self(this);
    QString failure;
    try {
        co_await _saveCredentials(std::move(email), std::move(password));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // isNull() tells "nothing thrown" from an exception with an empty message, which gives an
    // empty but non-null string.
    if (self && !failure.isNull()) {
        _s.log.warning(QStringLiteral("save credentials failed: ") + failure);
    }
}

QCoro::Task<void> LoginViewModel::_resolveGuestVip(std::optional<GuestVipAuthOutcome> outcome) {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    if (!_s.resolveGuestVip) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The callbacks get the two pointers instead of this, as they may be called after the
        // screen or the model has gone. The first answers whether this visit still shows; the
        // second shows a text only while it does.
        co_await _s.resolveGuestVip(
            std::move(outcome), [self, screen] { return self && self->still(screen); },
            [self, screen](QString text) {
                if (self && self->still(screen)) {
                    self->showMessage(text);
                }
            });
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed prompt is logged by its type only and does not stop the caller from finishing the
    // sign-in.
    if (self && failure) {
        _s.log.warning(QStringLiteral("guest vip transfer prompt failed type=") + gwFailureTypeName(failure));
    }
}

// ---- sign-in -------------------------------------------------------------------------------

void LoginViewModel::login() {
    // A second tap during a running sign-in is ignored here, before a coroutine starts.
    if (_busy || !shown()) {
        return;
    }
    detached(_login());
}

// One sign-in attempt. Success saves and leaves the screen, a pending deletion opens recovery, a
// device limit opens its dialog, other refusals show a message, and an unreachable gateway is
// repaired and tried again. isRetry marks a repeated attempt, which skips the repair, so automatic
// repeats stop after one.
QCoro::Task<void> LoginViewModel::_login(bool isRetry) {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    if (!still(screen)) {
        co_return;
    }
    // Local copies: what is sent is also what gets saved, even if the fields are edited during the
    // wait.
    const QString email = _email.trimmed();
    const QString password = _password.trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        showMessage(_s.texts.enterEmailPassword());
        co_return;
    }
    setBusy(true);
    std::optional<GwAuthResult> reply;
    std::exception_ptr failure;
    try {
        auto signing = _s.login(email, password, false, std::nullopt);
        reply = co_await std::move(signing);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept and dealt with
        // after the block.
        failure = std::current_exception();
    }
    // A success is saved even when the screen has gone; nothing else is.
    if (!self || (!(reply && reply->success) && !still(screen))) {
        co_return;
    }
    if (reply && reply->success) {
        co_await _saveCredentialsQuietly(email, password);
        // The model can be destroyed during any wait, so it is checked before _s or another member
        // is used again.
        if (!self) {
            co_return;
        }
        if (_s.track) {
            _s.track(QStringLiteral("login_success"));
        }
        if (still(screen)) {
            co_await _resolveGuestVip(reply->guestVip);
            if (!self) {
                co_return;
            }
        }
        // The visit may have ended while the guest prompt was open; then the success is already
        // saved but the screen's callback is not called.
        if (still(screen) && _s.onLoginSuccess) {
            _s.onLoginSuccess();
            // The callback may tear down this model, so nothing of it is touched until the pointer
            // has been checked.
            if (!self) {
                co_return;
            }
        }
    } else if (reply && reply->code == login_rules::PENDING_DELETION) {
        if (!still(screen)) {
            co_return;
        }
        // The screen stays busy while recovery is open; the end of the method releases it.
        co_await _s.openAccountRecovery(email, login_rules::purgeAtOf(reply->data));
        if (!self) {
            co_return;
        }
    } else if (reply && reply->code == login_rules::DEVICE_LIMIT) {
        if (!still(screen)) {
            co_return;
        }
        // Released before the dialog opens, since this attempt is over; choosing a device makes
        // _transferAndLogin set it again.
        setBusy(false);
        co_await _showDeviceLimitDialog(email, password, reply->data);
        if (!self) {
            co_return;
        }
    } else if (reply) {
        const QString refusal = refusalText(*reply);
        // A code without its own text is shown as a wrong email or password.
        showMessage(refusal.isEmpty() ? _s.texts.emailOrPasswordWrong() : refusal);
    } else if (unreachable(failure)) {
        if (!still(screen)) {
            co_return;
        }
        setBusy(false);
        if (!isRetry) {
            bool repaired = false;
            try {
                repaired = co_await _s.reconnect(screen);
            } catch (...) {
                // A repair that throws counts as one that failed, and the trouble dialog below
                // follows.
                repaired = false;
            }
            if (!self || !still(screen)) {
                co_return;
            }
            if (repaired) {
                // The repeat reads the fields afresh, so edits made during the repair count.
                co_await _login(true);
                if (self && still(screen) && !_replacing) {
                    setBusy(false);
                }
                co_return;
            }
        }
        // Reached when the repair failed or when this was already a repeat. Retrying from here
        // again passes isRetry, so it leads back to this dialog without another repair if the
        // gateway is still unreachable.
        co_await _s.showTrouble(
            screen, [self] { return retryLogin(self); },
            [self] {
                if (self) {
                    self->openDiagnostics();
                }
            });
        if (!self) {
            co_return;
        }
    } else {
        showMessage(loginFailedText(failure));
    }
    // After a device was chosen, a replacement runs on its own and has set _replacing; clearing
    // _busy here would enable the screen in the middle of it.
    if (still(screen) && !_replacing) {
        setBusy(false);
    }
}

// ---- the device limit ----------------------------------------------------------------------

QVariantMap LoginViewModel::deviceLimitProperties(const Json& data) const {
    const login_rules::DeviceLimit limit = login_rules::deviceLimitOf(data);
    const QString lang = locale();
    QVariantList rows;
    for (const login_rules::DeviceRow& device : limit.devices) {
        // A row with neither a device name nor a platform gets the localized word for a device.
        rows.append(QVariantMap{
            {QStringLiteral("title"), device.title.isEmpty() ? _s.texts.device() : device.title},
            {QStringLiteral("subtitle"), device.subtitle},
            {QStringLiteral("installId"), device.installId},
        });
    }
    return {
        {QStringLiteral("title"), login_rules::loginText(LoginText::deviceLimitTitle, lang)},
        {QStringLiteral("sentence"), login_rules::loginText(LoginText::deviceLimitSentence, lang).replace(QStringLiteral("{0}"), limit.count)},
        {QStringLiteral("signOutText"), login_rules::loginText(LoginText::deviceSignOut, lang)},
        {QStringLiteral("cancelText"), login_rules::loginText(LoginText::deviceCancel, lang)},
        {QStringLiteral("devices"), rows},
    };
}

// The arguments are taken by value because they must outlive the wait for the dialog.
QCoro::Task<void> LoginViewModel::_showDeviceLimitDialog(QString email, QString password, Json data) {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    auto showing = _s.dialogs.showCommonDialog(CommonDialogRequest{
        .content = DEVICE_LIMIT_DIALOG,
        .properties = deviceLimitProperties(data),
        .dismissible = true,
        .contentWidth = DEVICE_LIMIT_WIDTH,
    });
    const std::optional<QVariant> chosen = co_await std::move(showing);
    // A dismissed dialog, or an answer that is not text, leaves the account's devices as they are.
    if (!self || !still(screen) || !chosen || !chosen->canConvert<QString>()) {
        co_return;
    }
    const QString installId = chosen->toString();
    // A device sent without an install id has an empty one here, and choosing it starts nothing.
    if (!installId.isEmpty()) {
        // Not awaited: _login finishes while the replacement goes on, which is why _replacing
        // exists.
        detached(_transferAndLogin(email, password, installId));
    }
}

QCoro::Task<void> LoginViewModel::_transferAndLogin(QString email, QString password, QString installId) {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    if (!still(screen)) {
        co_return;
    }
    // Set before the first wait, so that the _login which opened the dialog finds it set and
    // leaves _busy alone.
    _replacing = true;
    setBusy(true);
    std::optional<GwAuthResult> reply;
    std::exception_ptr failure;
    try {
        // Unlike the first attempt, this one passes true and the chosen device's install id.
        auto signing = _s.login(email, password, true, installId);
        reply = co_await std::move(signing);
    } catch (...) {
        failure = std::current_exception();
    }
    // As in _login, a success goes on to be saved after the screen has closed, while a refusal or
    // failure is dropped.
    if (!self || (!(reply && reply->success) && !still(screen))) {
        co_return;
    }
    if (reply && reply->success) {
        co_await _saveCredentialsQuietly(email, password);
        if (self && still(screen)) {
            co_await _resolveGuestVip(reply->guestVip);
        }
        if (self && still(screen) && _s.onLoginSuccess) {
            _s.onLoginSuccess();
        }
        if (!self) {
            co_return;
        }
    } else if (reply) {
        const QString refusal = refusalText(*reply);
        showMessage(refusal.isEmpty() ? _s.texts.loginFailed() : refusal);
    } else {
        showMessage(loginFailedText(failure));
    }
    // If the visit has ended, close() has already reset both flags, and a newer visit's flags must
    // not be changed from here.
    if (still(screen)) {
        _replacing = false;
        setBusy(false);
    }
}

// ---- guest trial ---------------------------------------------------------------------------

void LoginViewModel::continueAsGuest() {
    if (_busy || !shown()) {
        return;
    }
    detached(_continueAsGuest());
}

QCoro::Task<void> LoginViewModel::_continueAsGuest() {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    setBusy(true);
    std::optional<GwAuthResult> reply;
    try {
        auto entering = _s.guest();
        reply = co_await std::move(entering);
    } catch (...) {
        // Whatever was thrown is treated like a missing reply, so the user sees the
        // guest-unavailable text and not the error's.
        reply.reset();
    }
    if (!self || !still(screen)) {
        co_return;
    }
    if (reply && reply->success) {
        if (still(screen) && _s.onLoginSuccess) {
            _s.onLoginSuccess();
            if (!self) {
                co_return;
            }
        }
    } else {
        const QString refusal = reply ? refusalText(*reply) : QString();
        showMessage(refusal.isEmpty() ? login_rules::loginText(LoginText::guestUnavailable, locale()) : refusal);
    }
    // Also reached after a success whose callback left the screen open, so the controls work
    // again.
    if (still(screen)) {
        setBusy(false);
    }
}

// ---- links ---------------------------------------------------------------------------------

void LoginViewModel::forgotPassword() {
    // The callback is optional, and without it the link does nothing. The other links below test
    // theirs the same way.
    if (_busy || !shown() || !_s.openPasswordReset) {
        return;
    }
    detached(_forgotPassword(_email.trimmed()));
}

QCoro::Task<void> LoginViewModel::_forgotPassword(QString email) {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    const std::optional<QString> reset = co_await _s.openPasswordReset(std::move(email));
    // No value leaves both fields alone. A returned email replaces the typed one and empties the
    // password, so the user has to type it anew.
    if (self && still(screen) && reset) {
        _email = *reset;
        _password.clear();
        emit changed();
    }
}

void LoginViewModel::goToRegister() {
    if (shown() && _s.openRegister) {
        // Registration gets the same success callback as sign-in, so both can end in the same way.
        detached(_s.openRegister(_s.onLoginSuccess));
    }
}

void LoginViewModel::openRecovery() {
    if (shown() && _s.openAccountRecovery) {
        // Opened by hand there is no refusal to read a purge time from, so none is passed.
        detached(_s.openAccountRecovery(_email.trimmed(), std::nullopt));
    }
}

void LoginViewModel::openRescue() {
    if (shown() && _s.openRescue) {
        _s.openRescue();
    }
}

void LoginViewModel::openDiagnostics() {
    if (shown() && _s.openSystemDiagnostics) {
        _s.openSystemDiagnostics();
    }
}

// ---- language ------------------------------------------------------------------------------

QVariantList LoginViewModel::languageRows() const {
    const std::optional<QString> stored = _s.cells.read(appSettingProvider).locale;
    // The first row is checked when no locale is stored, meaning that the system's language is
    // followed.
    QVariantList rows{QVariantMap{{QStringLiteral("name"), _s.texts.followSystemLang()}, {QStringLiteral("checked"), !stored}}};
    for (const LanguageChoice& choice : LANGUAGES) {
        // An empty optional equals no locale. A stored "ja" checks only the Japanese row, and a
        // stored locale outside the list checks none.
        rows.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(choice.name)},
                                {QStringLiteral("checked"), stored == QString::fromLatin1(choice.locale)}});
    }
    return rows;
}

void LoginViewModel::showLanguagePicker() {
    if (shown()) {
        detached(_showLanguagePicker());
    }
}

QCoro::Task<void> LoginViewModel::_showLanguagePicker() {
    QPointer<LoginViewModel> self(this);
    const QPointer<QObject> screen = _screen.get();
    auto showing = _s.dialogs.showSheet(SheetRequest{
        .content = LANGUAGE_SHEET,
        .properties = {{QStringLiteral("title"), _s.texts.language()}, {QStringLiteral("rows"), languageRows()}},
        .name = QStringLiteral("/login/language"),
    });
    const std::optional<QVariant> chosen = co_await std::move(showing);
    if (!self || !still(screen) || !chosen) {
        co_return;
    }
    bool ok = false;
    const int row = chosen->toInt(&ok);
    // A row equal to the size is valid because of the extra first row: six languages make rows 0
    // to 6.
    if (!ok || row < 0 || row > int(LANGUAGES.size())) {
        co_return;
    }
    // Row 0 stores no locale, row 3 gives entry 2, "ja", and row 6 gives the last entry, "zh_TW".
    const std::optional<QString> locale = row == 0 ? std::nullopt : std::optional(QString::fromLatin1(LANGUAGES[std::size_t(row - 1)].locale));
    // The update gets the current settings and changes only the locale, so the other settings keep
    // their values.
    _s.cells.notifier(appSettingProvider).update([&locale](AppSettingProps props) {
        props.locale = locale;
        return props;
    });
}
