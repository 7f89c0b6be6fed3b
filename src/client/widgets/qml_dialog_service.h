#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

#include "common/async/shared_result.h"
#include "common/dialog_service.h"

// The DialogService of the screens: each call asks the QML host (DialogHost.qml) to open a
// dialog through dialogRequested (files) or the dialog signals below, and ends when the host
// answers with finish() or finishDialog(). Calls still open when the service goes away end
// with none. The message dialogs need an attached host (the host calls setHostAttached when
// it is ready); without one they fail with NoNavigatorError. Lives on the loop thread.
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

    bool hasNavigator() const override { return _hostAttached; }
    QCoro::Task<std::optional<bool>> showMessage(MessageDialogRequest request) override;
    QCoro::Task<std::optional<bool>> showUpdatingMessages(UpdatingMessagesRequest request) override;
    QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request) override;

    // The host says whether it can show dialogs now.
    Q_INVOKABLE void setHostAttached(bool attached) { _hostAttached = attached; }
    // The host's answer to dialog `id`: a value, or undefined/null when dismissed.
    Q_INVOKABLE void finishDialog(int id, const QVariant& answer);

    // The host's answer to request `id`: the chosen file, or an empty URL when cancelled.
    Q_INVOKABLE void finish(int id, const QUrl& selected);

signals:
    // Asks the host to open a dialog of `kind` in `folder`, proposing `fileName` when saving.
    void dialogRequested(int id, QmlDialogService::Kind kind, const QUrl& folder, const QString& fileName);
    // Asks the host to open a message dialog: title, message, cancelText (absent: no cancel
    // button), confirmText, confirmStyle ("text", "filled", "destructive"), dismissible.
    void messageRequested(int id, const QVariantMap& dialog);
    // title, confirmText, messages (a list of {label, message}).
    void updatingMessagesRequested(int id, const QVariantMap& dialog);
    // content (URL of the component), properties, dismissible, filter.
    void commonDialogRequested(int id, const QVariantMap& dialog);

private:
    QCoro::Task<std::optional<QString>> request(Kind kind, QString folder, QString fileName);

    QCoro::Task<std::optional<QVariant>> ask(void (QmlDialogService::*signal)(int, const QVariantMap&), QVariantMap dialog);

    int _nextId = 0;
    bool _hostAttached = false;
    QHash<int, SharedResult<std::optional<QString>>> _open;
    QHash<int, SharedResult<std::optional<QVariant>>> _shown;
};
