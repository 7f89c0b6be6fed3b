/*
 * Runs the file and image dialogs and does the reading, writing, copying or QR decoding that
 * follows the user's choice. Each operation is a coroutine that suspends while its dialog is open,
 * and a missing path then ends it as a success without value. Only the image decoding moves to a
 * worker thread.
 */
#include "shell/picker.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>

// ZXing-cpp 1.4 hands out texts as UTF-8 only when asked to.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <qcoro/qcorofuture.h>

#include "storage/app_path.h"
#include "common/dialog_service.h"
#include "common/file_ext.h"
#include "common/string_extension.h"
#include "l10n/app_localizations.h"

Picker::Picker(DialogService& dialogs, const AppPath& paths, const AppLocalizations& texts)
    : _dialogs(dialogs), _paths(paths), _texts(texts) {}

QCoro::Task<Result<PickedFile>> Picker::pickerFile(bool withData) {
    const std::optional<QString> path = co_await _dialogs.openFile(_paths.downloadDirPath());
    if (!path) {
        co_return Result<PickedFile>::success(std::nullopt);
    }
    PickedFile picked{QFileInfo(*path).fileName(), *path, std::nullopt};
    if (withData) {
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return Result<PickedFile>::error(file.errorString());
        }
        picked.bytes = file.readAll();
    }
    co_return Result<PickedFile>::success(std::move(picked));
}

// The arguments are taken by value because the coroutine is suspended while the dialog is open,
// when the caller's own copies may be gone.
QCoro::Task<Result<QString>> Picker::saveFile(QString fileName, QByteArray bytes) {
    const std::optional<QString> path = co_await _dialogs.saveFile(_paths.downloadDirPath(), fileName);
    if (!path) {
        co_return Result<QString>::success(std::nullopt);
    }
    if (const FileStatus written = FileExt::safeWriteAsBytes(*path, bytes); !written) {
        co_return Result<QString>::error(written.error());
    }
    co_return Result<QString>::success(*path);
}

QCoro::Task<Result<QString>> Picker::saveFileWithPath(QString fileName, QString path) {
    if (!QFileInfo::exists(path)) {
        FileExt::createExclusive(path);
    }
    const std::optional<QString> chosen = co_await _dialogs.saveFile(_paths.downloadDirPath(), fileName);
    // Starts as a success so that a cancelled dialog, which copies nothing, ends as a success
    // without value below.
    FileStatus copied = FileStatus::success();
    if (chosen) {
        copied = FileExt::safeCopy(path, *chosen);
    }
    // Runs before the copy's result is looked at, so the source is deleted after a cancel or a
    // failed copy as well.
    FileSystemEntityExt::safeDelete(path);
    if (!copied) {
        co_return Result<QString>::error(copied.error());
    }
    co_return Result<QString>::success(chosen);
}

QCoro::Task<Result<QString>> Picker::pickerConfigQRCode() {
    const std::optional<QString> path = co_await _dialogs.pickImage(_paths.downloadDirPath());
    if (!path) {
        co_return Result<QString>::success(std::nullopt);
    }
    const std::vector<QString> codes = co_await QtConcurrent::run(readQrCodes, *path);
    // Only the first code counts: if it is no address, a later one that is does not help.
    if (!codes.empty() && StringExtension::isUrl(codes.front())) {
        co_return Result<QString>::success(codes.front());
    }
    co_return Result<QString>::error(_texts.pleaseUploadValidQrcode());
}

std::vector<QString> readQrCodes(const QString& path) {
    // One grey byte per pixel is the layout ImageFormat::Lum expects. An image that failed to load
    // stays null through the conversion.
    const QImage image = QImage(path).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull()) {
        return {};
    }
    // The view borrows the pixels, so `image` must outlive the read. The row length is passed
    // because QImage pads rows to four bytes: 101 pixels take 104 bytes.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(image.bytesPerLine()));
    const ZXing::Results results =
        ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    std::vector<QString> texts;
    for (const ZXing::Result& result : results) {
        if (result.isValid()) {
            texts.push_back(QString::fromStdString(result.text()));
        }
    }
    return texts;
}
