/*
 * Runs one rescue operation at a time for the page, either the import of a code or an automatic
 * rescue. Both entry points refuse to start while busy or when the page is not shown, mark the
 * model busy, then start a detached coroutine that awaits the gateway's healing object. When it
 * resumes with the page still shown, it clears the busy state and turns the result into a message.
 * The page follows through the change signals.
 */
#include "pages/rescue_import/rescue_import_view_model.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_healing.h"
#include "l10n/app_localizations.h"
#include "platform/clipboard.h"

namespace {

constexpr auto ROUTE_NAME = "rescueImport";

}  // namespace

const QUrl RescueImportViewModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/RescueImport/RescueImportView.qml")};

// Services holds references and copying it copies only those, so the gateway, clipboard and texts
// must outlive the model.
RescueImportViewModel::RescueImportViewModel(Services services, QObject* parent) : PageViewModel(parent), _s(services) {
    connect(&_s.texts, &AppLocalizations::textsChanged, this, [this] {
        emit textsChanged();
        // recoverText is a translated text too, but notifies through stateChanged, so a language
        // change has to emit both signals.
        emit stateChanged();
    });
}

void RescueImportViewModel::setCode(const QString& code) {
    if (_code != code) {
        _code = code;
        emit codeChanged();
    }
}

QString RescueImportViewModel::recoverText() const { return _busy ? _s.texts.rescuing() : _s.texts.rescuePasteRecover(); }
QString RescueImportViewModel::title() const { return _s.texts.emergencyRescue(); }
QString RescueImportViewModel::whenTitle() const { return _s.texts.rescueWhenTitle(); }
QString RescueImportViewModel::whenBody() const { return _s.texts.rescueWhenBody(); }
QString RescueImportViewModel::autoText() const { return _s.texts.rescueAutoBtn(); }
QString RescueImportViewModel::autoHint() const { return _s.texts.rescueAutoHint(); }
QString RescueImportViewModel::codeLabel() const { return _s.texts.rescueCodeLabel(); }
QString RescueImportViewModel::codeHint() const { return _s.texts.rescueCodeHint(); }
QString RescueImportViewModel::pasteTooltip() const { return _s.texts.pasteFromClipboard(); }

// The version is read at the call, which comes after the operation has succeeded, so it is the
// pool's list version at that point.
QString RescueImportViewModel::withVersion(const QString& text) const {
    return text + QStringLiteral("\n(") + _s.texts.versionLabel() + u' ' + _s.gateway.pool().listVersion() + u')';
}

void RescueImportViewModel::pasteFromClipboard() {
    // An unavailable clipboard text counts as empty, and the field then keeps what it has.
    const QString text = _s.clipboard.text().value_or(QString()).trimmed();
    if (!text.isEmpty()) {
        setCode(text);
    }
}

void RescueImportViewModel::begin() {
    _busy = true;
    // With no result set, hasResult turns false and the previous result card hides while the new
    // operation runs.
    _success.reset();
    _message.clear();
    emit stateChanged();
}

void RescueImportViewModel::importCode() {
    if (_busy || !shown()) {
        return;
    }
    // A field of only spaces counts as blank: with " ABC " on the clipboard, the field becomes
    // "ABC" and that is imported.
    if (_code.trimmed().isEmpty()) {
        pasteFromClipboard();
    }
    const QString code = _code.trimmed();
    if (code.isEmpty()) {
        // Setting false, rather than leaving it unset, makes the result card show as a failure.
        // The model was never busy here.
        _success = false;
        _message = _s.texts.rescueEmpty();
        emit stateChanged();
        return;
    }
    // Must come before the coroutine starts, so that a second press finds the model busy.
    begin();
    detached(doImport(code));
}

QCoro::Task<void> RescueImportViewModel::doImport(QString code) {
    const QPointer<RescueImportViewModel> self(this);
    bool imported = false;
    try {
        auto importing = _s.gateway.healing().importRescue(std::move(code));
        imported = co_await std::move(importing);
    } catch (...) {
        // An exception is told like a refused code; the coroutine is detached, so no caller is
        // there to handle it.
        imported = false;
    }
    // The model may have been destroyed during the wait, so the pointer is tested before any
    // member is touched.
    if (!self || !self->shown()) {
        co_return;
    }
    _busy = false;
    _success = imported;
    _message = imported ? withVersion(_s.texts.rescueOk()) : _s.texts.rescueBad();
    if (imported) {
        // Cleared only on success; a refused code stays in the field for correction.
        setCode(QString());
    }
    emit stateChanged();
}

void RescueImportViewModel::autoRescue() {
    if (_busy || !shown()) {
        return;
    }
    begin();
    detached(doAutoRescue());
}

QCoro::Task<void> RescueImportViewModel::doAutoRescue() {
    const QPointer<RescueImportViewModel> self(this);
    bool recovered = false;
    try {
        auto rescuing = _s.gateway.healing().autoRescue();
        recovered = co_await std::move(rescuing);
    } catch (...) {
        // As in doImport, an exception becomes an ordinary failure, so a page still shown leaves
        // the busy state either way.
        recovered = false;
    }
    if (!self || !self->shown()) {
        co_return;
    }
    _busy = false;
    _success = recovered;
    _message = recovered ? withVersion(_s.texts.rescueAutoOk()) : _s.texts.rescueAutoFail();
    emit stateChanged();
}

QCoro::Task<void> openRescueImport(DialogService& dialogs, RescueImportViewModel::Services services) {
    try {
        co_await pushPageModel(dialogs, PageRequest{.content = RescueImportViewModel::PAGE, .name = QString::fromLatin1(ROUTE_NAME)},
                               std::make_unique<RescueImportViewModel>(services));
    } catch (const NoNavigatorError&) {
        // No navigator: nothing to show the page on.
    }
}
