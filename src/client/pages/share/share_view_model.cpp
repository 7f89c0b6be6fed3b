/*
 * Runs the share page: it copies and opens the invite link, shares it through Telegram and saves
 * its QR card as a PNG. The link is fixed at construction, while the message is read from the
 * texts on each call and so follows the language. Confirmations go through toast(), which drops
 * them when the page is not shown. SharePages makes the page's models, each from its own copy of
 * the services.
 */
#include "pages/share/share_view_model.h"

#include <QtCore/QBuffer>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/file_ext.h"
#include "common/log_sink.h"
#include "l10n/app_localizations.h"
#include "pages/share/share_links.h"
#include "pages/share/share_qr_card.h"
#include "platform/clipboard.h"
#include "platform/url_launcher.h"
#include "shell/picker.h"

namespace {

// The share page's message bars are short: the action has just happened under the finger.
constexpr std::chrono::milliseconds SHARE_TOAST_FOR{1000};
// Pixels per unit of the saved QR card: sharp when printed or shown on a dense screen.
constexpr qreal QR_SAVE_SCALE = 3;

// A null image, a buffer that will not open and a failed encoding all give empty bytes, so the
// caller has one check to make.
QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return {};
    }
    return bytes;
}

}  // namespace

const QUrl ShareViewModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/Share/ShareView.qml")};
const QString ShareViewModel::QR_FILE_NAME = QStringLiteral("VemraVPN-QR.png");

// The link is built from the member because `services` has been moved from; _s must therefore be
// declared before _link.
ShareViewModel::ShareViewModel(Services services, QObject* parent)
    : PageViewModel(parent), _s(std::move(services)), _link(inviteLink(_s.websiteRoot)) {
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &ShareViewModel::messageChanged);
}

QString ShareViewModel::message() const { return _s.texts.shareMsgTemplate(_link); }

QString ShareViewModel::telegramAddress() const {
    return telegramShareUrl(_s.telegramShareHost, _link, _s.texts.shareSubtitle());
}

void ShareViewModel::copyLink() { copy(_link, _s.texts.copied()); }

void ShareViewModel::copyMessage() { copy(message(), _s.texts.copied()); }

void ShareViewModel::openTelegramShare() { _s.launcher.openUrl(telegramAddress()); }

void ShareViewModel::openInBrowser() { _s.launcher.openUrl(_link); }

void ShareViewModel::copy(const QString& text, const QString& toastText) {
    // The toast confirms only a copy the clipboard accepted.
    if (_s.clipboard.setText(text)) {
        toast(toastText);
    }
}

void ShareViewModel::toast(const QString& text) {
    if (shown()) {
        _s.dialogs.showToast(ToastRequest{.text = text, .duration = SHARE_TOAST_FOR});
    }
}

void ShareViewModel::saveQr() { detached(saveQrCode()); }

// All the save needs is handed over as arguments, so it can go on after this model is destroyed.
// The picker and the log are references and must outlive it.
QCoro::Task<void> ShareViewModel::saveQrCode() { return doSaveQr(QPointer(this), _s.picker, _s.log, _link); }

QCoro::Task<void> ShareViewModel::doSaveQr(QPointer<ShareViewModel> self, Picker& picker, LogSink& log, QString link) {
    const QByteArray bytes = pngBytes(shareQrCardImage(link, QR_SAVE_SCALE));
    // A link that cannot be drawn ends here, before the picker is asked for anything.
    if (bytes.isEmpty()) {
        co_return;
    }
    Result<QString> saved = Result<QString>::success(std::nullopt);
    try {
        saved = co_await picker.saveFile(QR_FILE_NAME, bytes);
    } catch (const std::exception& error) {
        // A thrown error becomes an error result, so both kinds of failure reach the same log line
        // below.
        saved = Result<QString>::error(QString::fromUtf8(error.what()));
    }
    if (!saved.isSuccess()) {
        log.warning(QStringLiteral("[Share] save QR code failed: ") + saved.message);
        co_return;
    }
    // Success without a path ends quietly, with neither a log entry nor a toast.
    if (!saved.data) {
        co_return;
    }
    // The picker wrote them already; a second copy may fail without harm.
    (void)FileExt::safeWriteAsBytes(*saved.data, bytes);
    // The page may have gone while the picker was open; the file is saved all the same and only
    // the toast is left out.
    if (self) {
        self->toast(self->_s.texts.qrSaved());
    }
}

SharePages::SharePages(ShareViewModel::Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

// The model has no parent, so the caller must take ownership.
QObject* SharePages::create() { return new ShareViewModel(_s); }

QCoro::Task<void> SharePages::open() {
    try {
        // Ownership of the new model passes to the call. Only NoNavigatorError is swallowed; other
        // exceptions reach whoever awaits open().
        co_await pushPageModel(_s.dialogs, PageRequest{.content = ShareViewModel::PAGE, .name = QStringLiteral("share")},
                               std::make_unique<ShareViewModel>(_s));
    } catch (const NoNavigatorError&) {
        // No navigator: nothing to show the page on.
    }
}
