#pragma once

#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

// The dialogs that code awaits. The screens implement them (QmlDialogService and its QML host);
// tests answer with a fake. Each call opens one dialog and ends when the user closes it:
// with the chosen path, or none when the user cancels. No call fails.
class DialogService {
public:
    virtual ~DialogService() = default;

    // A file-open dialog for one file, starting in `folder`.
    virtual QCoro::Task<std::optional<QString>> openFile(QString folder) = 0;
    // A save dialog starting in `folder` that proposes `fileName`.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString folder, QString fileName) = 0;
    // A file-open dialog for one image, starting in `folder`.
    virtual QCoro::Task<std::optional<QString>> pickImage(QString folder) = 0;
};
