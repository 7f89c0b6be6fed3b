#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "controller/shell_services.h"
#include "models/result.h"

class AppLocalizations;
class AppPath;
class DialogService;

// File and QR-code pickers over the dialog service; every dialog starts in the downloads
// folder. Each operation answers a success with the value, a success without value when the
// user cancelled, or an error with the reason. Made where it is used; lives on the loop thread.
class Picker : public PickerService {
public:
    Picker(DialogService& dialogs, const AppPath& paths, const AppLocalizations& texts);

    // One file, with its bytes unless `withData` is false.
    QCoro::Task<Result<PickedFile>> pickerFile(bool withData = true) override;
    // Lets the user choose where to save `bytes` under the proposed `fileName`, writes them
    // there and answers the path.
    QCoro::Task<Result<QString>> saveFile(QString fileName, QByteArray bytes);
    // Offers the file at `path` for saving as `fileName`, copies it to the chosen path and
    // then deletes `path` whether or not a path was chosen; answers the chosen path.
    QCoro::Task<Result<QString>> saveFileWithPath(QString fileName, QString path) override;
    // Lets the user pick an image and reads its QR codes; answers the first code's text when it
    // is an http, https or ftp address, else fails with "Please upload a valid QR code".
    QCoro::Task<Result<QString>> pickerConfigQRCode() override;

private:
    DialogService& _dialogs;
    const AppPath& _paths;
    const AppLocalizations& _texts;
};

// The texts of the QR codes in the image file at `path`, in the order the reader finds them;
// empty when the file is no image or holds no code. Pure; runs on a worker.
std::vector<QString> readQrCodes(const QString& path);
