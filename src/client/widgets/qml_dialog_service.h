#pragma once

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <QtQml/QJSValue>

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
    QCoro::Task<std::optional<QVariant>> showExtend(ExtendRequest request) override;
    QCoro::Task<std::optional<QVariant>> showSheet(SheetRequest request) override;
    QCoro::Task<std::optional<QVariant>> push(PageRequest request) override;
    QCoro::Task<OptionsResult> showOptions(OptionsRequest request) override;
    QCoro::Task<std::optional<QString>> showInput(InputRequest request) override;
    QCoro::Task<std::optional<QStringList>> editList(ListInputRequest request) override;
    std::shared_ptr<DialogHandle> showProgress(ProgressDialogRequest request) override;
    void showToast(ToastRequest request) override;

    // The host says whether it can show dialogs now. A host that goes ends what it showed with
    // none, and is told nothing more of those dialogs.
    Q_INVOKABLE void setHostAttached(bool attached);
    // Opens a route asked for from QML ({kind, ...} as routeRequested carries it) and calls
    // `done` with the value it closes with, undefined when none; nothing is called once
    // `context` (the asking item) is gone.
    Q_INVOKABLE void open(QObject* context, const QVariantMap& route, const QJSValue& done);
    // The message of input dialog `id`'s validator for `text`; empty when accepted.
    Q_INVOKABLE QString validateInput(int id, const QString& text) const;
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
    // kind: "extend" (content, properties, name, blur, openAsPage), "sheet" (content,
    // properties, name, scrollControlled), "page" (content, properties, name), "options"
    // (title, texts, current: the current option's index or -1; answered {index}),
    // "input" (title, value, label, resetValue when given) or "listInput" (title, items, name).
    void routeRequested(int id, const QVariantMap& route);
    // text: a progress dialog that only progressClosed(id) closes.
    void progressRequested(int id, const QVariantMap& dialog);
    void progressClosed(int id);
    // text, color, durationMs, radius: a floating message bar.
    void toastRequested(const QVariantMap& bar);

private:
    QCoro::Task<std::optional<QString>> request(Kind kind, QString folder, QString fileName);

    QCoro::Task<std::optional<QVariant>> ask(void (QmlDialogService::*signal)(int, const QVariantMap&), QVariantMap dialog);

    QCoro::Task<std::optional<QVariant>> askRoute(QString kind, QVariantMap route);

    int _nextId = 0;
    QHash<int, std::function<QString(const QString&)>> _validators;
    bool _hostAttached = false;
    QHash<int, SharedResult<std::optional<QString>>> _open;
    QHash<int, SharedResult<std::optional<QVariant>>> _shown;
};
