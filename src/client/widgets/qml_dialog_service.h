#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include "common/async/shared_result.h"
#include "common/dialog_service.h"

// The DialogService of the screens: each call asks the QML host (DialogHost.qml) to open a
// dialog through dialogRequested, and ends when the host answers with finish(). Calls still
// open when the service goes away end with none. Lives on the loop thread.
class QmlDialogService final : public QObject, public DialogService {
    Q_OBJECT

public:
    // What the host opens.
    enum class Kind { openFile, saveFile, pickImage };
    Q_ENUM(Kind)

    using QObject::QObject;
    ~QmlDialogService() override;

    QCoro::Task<std::optional<QString>> openFile(QString folder) override;
    QCoro::Task<std::optional<QString>> saveFile(QString folder, QString fileName) override;
    QCoro::Task<std::optional<QString>> pickImage(QString folder) override;

    // The host's answer to request `id`: the chosen file, or an empty URL when cancelled.
    Q_INVOKABLE void finish(int id, const QUrl& selected);

signals:
    // Asks the host to open a dialog of `kind` in `folder`, proposing `fileName` when saving.
    void dialogRequested(int id, QmlDialogService::Kind kind, const QUrl& folder, const QString& fileName);

private:
    QCoro::Task<std::optional<QString>> request(Kind kind, QString folder, QString fileName);

    int _nextId = 0;
    QHash<int, SharedResult<std::optional<QString>>> _open;
};
