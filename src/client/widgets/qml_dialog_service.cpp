/*
 * Turns dialog calls from C++ into signals for QML and QML's answers back into coroutine results.
 * Each awaited request takes an id from one shared counter, stores a pending result under it and
 * emits a signal with that id; the coroutine then waits until QML calls `finish` for file requests
 * or `finishDialog` for the others. Routes, dialogs and progress need an attached host, while file
 * requests and toasts are emitted without that check. Detaching the host answers all that is
 * pending in `_shown` with nothing.
 */
#include "widgets/qml_dialog_service.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/QJSEngine>

#include <utility>

namespace {
QString styleName(MessageDialogRequest::ConfirmStyle style) {
    switch (style) {
    case MessageDialogRequest::ConfirmStyle::filled:
        return QStringLiteral("filled");
    case MessageDialogRequest::ConfirmStyle::destructive:
        return QStringLiteral("destructive");
    case MessageDialogRequest::ConfirmStyle::text:
        // Leaves the switch for the shared return, which also serves as the fallback.
        break;
    }
    return QStringLiteral("text");
}

// Only a real boolean counts as an answer. A dialog closed without a value, or with a string such
// as "true", yields nullopt rather than false, so callers can tell a refusal from no answer.
std::optional<bool> asAnswer(const std::optional<QVariant>& value) {
    if (!value || value->typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value->toBool();
}
}  // namespace

// Coroutines may still be waiting on these results, whose shared state lives on after the service,
// so each is completed before the tables go.
QmlDialogService::~QmlDialogService() {
    for (auto& result : _open) {
        result.safeComplete();
    }
    for (auto& result : _shown) {
        result.safeComplete();
    }
}

QCoro::Task<std::optional<QString>> QmlDialogService::openFile(QString folder) {
    return request(Kind::openFile, std::move(folder), {});
}

QCoro::Task<std::optional<QString>> QmlDialogService::saveFile(QString folder, QString fileName) {
    return request(Kind::saveFile, std::move(folder), std::move(fileName));
}

QCoro::Task<std::optional<QString>> QmlDialogService::pickImage(QString folder) {
    return request(Kind::pickImage, std::move(folder), {});
}

void QmlDialogService::finish(int id, const QUrl& selected) {
    const auto it = _open.find(id);
    // An id that is unknown or already answered is ignored, so a second report for the same dialog
    // does nothing.
    if (it == _open.end()) {
        return;
    }
    // The handle is copied and its entry erased before completing, since erasing invalidates the
    // iterator and a resumed caller may open another dialog.
    SharedResult<std::optional<QString>> result = *it;
    _open.erase(it);
    // An empty URL means that nothing was picked and becomes nullopt; any other is turned into a
    // local path.
    result.complete(selected.isEmpty() ? std::nullopt : std::optional<QString>(selected.toLocalFile()));
}

QCoro::Task<std::optional<QString>> QmlDialogService::request(Kind kind, QString folder, QString fileName) {
    const int id = ++_nextId;
    SharedResult<std::optional<QString>> result;
    // Stored before the signal goes out, because a directly connected handler may call `finish`
    // while the emit is still running.
    _open.insert(id, result);
    emit dialogRequested(id, kind, QUrl::fromLocalFile(folder), fileName);
    co_return co_await result;  // the result outlives this service: it is a shared state
}

QCoro::Task<std::optional<bool>> QmlDialogService::showMessage(MessageDialogRequest request) {
    // Checked before anything is emitted: with no host, nobody would answer and the caller would
    // wait without end. In a coroutine the exception reaches the caller when it awaits the task.
    if (!_hostAttached) {
        throw NoNavigatorError();
    }
    QVariantMap dialog{{QStringLiteral("title"), request.title},
                       {QStringLiteral("message"), request.message},
                       {QStringLiteral("confirmText"), request.confirmText},
                       {QStringLiteral("confirmStyle"), styleName(request.confirmStyle)},
                       {QStringLiteral("dismissible"), request.dismissible}};
    // The key is left out when there is no cancel text, so QML can tell a missing one from an
    // empty one.
    if (request.cancelText) {
        dialog.insert(QStringLiteral("cancelText"), *request.cancelText);
    }
    if (!request.runs.empty()) {
        QVariantList runs;
        for (const auto& run : request.runs) {
            runs.append(QVariantMap{{QStringLiteral("text"), run.text},
                                    {QStringLiteral("underline"), run.underline},
                                    {QStringLiteral("primaryColor"), run.primaryColor}});
        }
        dialog.insert(QStringLiteral("runs"), runs);
    }
    std::optional<QVariant> answer = co_await ask(&QmlDialogService::messageRequested, std::move(dialog));
    co_return asAnswer(answer);
}

QCoro::Task<std::optional<bool>> QmlDialogService::showUpdatingMessages(UpdatingMessagesRequest request) {
    if (!_hostAttached) {
        throw NoNavigatorError();
    }
    QVariantList messages;
    for (const auto& message : request.messages) {
        messages.append(QVariantMap{{QStringLiteral("label"), message.label}, {QStringLiteral("message"), message.message}});
    }
    QVariantMap dialog{{QStringLiteral("title"), request.title},
                       {QStringLiteral("confirmText"), request.confirmText},
                       {QStringLiteral("messages"), messages}};
    std::optional<QVariant> answer = co_await ask(&QmlDialogService::updatingMessagesRequested, std::move(dialog));
    co_return asAnswer(answer);
}

QCoro::Task<std::optional<QVariant>> QmlDialogService::showCommonDialog(CommonDialogRequest request) {
    if (!_hostAttached) {
        throw NoNavigatorError();
    }
    QVariantMap dialog{{QStringLiteral("content"), request.content},
                       {QStringLiteral("properties"), request.properties},
                       {QStringLiteral("dismissible"), request.dismissible},
                       {QStringLiteral("filter"), request.filter},
                       {QStringLiteral("contentWidth"), request.contentWidth}};
    std::optional<QVariant> answer = co_await ask(&QmlDialogService::commonDialogRequested, std::move(dialog));
    // Passed on as it came, without the boolean check of the message dialogs, since the content
    // decides what it answers.
    co_return answer;
}

// Attaching only sets the flag. Detaching also ends each pending dialog and route with nullopt and
// drops the validators; file requests in `_open` stay pending.
void QmlDialogService::setHostAttached(bool attached) {
    _hostAttached = attached;
    if (attached) {
        return;
    }
    // The table is emptied first, so that code resumed by a completion cannot alter the map being
    // walked.
    auto shown = std::exchange(_shown, {});
    _validators.clear();
    for (auto& result : shown) {
        result.complete(std::nullopt);
    }
}

// The way in for QML itself: `done` is called with the answer, or with undefined when there is
// none. A missing host gives undefined at once instead of the exception that C++ callers get.
void QmlDialogService::open(QObject* context, const QVariantMap& route, const QJSValue& done) {
    QPointer<QObject> guard(context);
    auto finish = [guard, done](const std::optional<QVariant>& answer) {
        // The context may be destroyed while the route is open, and without it there is no engine
        // to convert the answer, so the callback is then skipped.
        QJSEngine* engine = guard ? qjsEngine(guard.data()) : nullptr;
        if (engine == nullptr || !done.isCallable()) {
            return;
        }
        QJSValue(done).call({answer ? engine->toScriptValue(*answer) : QJSValue(QJSValue::UndefinedValue)});
    };
    if (!_hostAttached) {
        finish(std::nullopt);
        return;
    }
    // `ask` is used directly, so `route` must already carry its own "kind", which `askRoute` adds
    // for the other callers.
    QCoro::connect(ask(&QmlDialogService::routeRequested, route), this, std::move(finish));
}

QString QmlDialogService::validateInput(int id, const QString& text) const {
    // The entry exists only while the input route is pending, and may hold an empty function when
    // the request had no validator; both cases answer with an empty string.
    const auto it = _validators.find(id);
    if (it == _validators.end() || !*it) {
        return {};
    }
    return (*it)(text);
}

QCoro::Task<std::optional<QVariant>> QmlDialogService::showExtend(ExtendRequest request) {
    QVariantMap route{{QStringLiteral("content"), request.content},
                      {QStringLiteral("properties"), request.properties},
                      {QStringLiteral("name"), request.name},
                      {QStringLiteral("blur"), request.blur},
                      {QStringLiteral("openAsPage"), request.openAsPage}};
    co_return co_await askRoute(QStringLiteral("extend"), std::move(route));
}

QCoro::Task<std::optional<QVariant>> QmlDialogService::showSheet(SheetRequest request) {
    QVariantMap route{{QStringLiteral("content"), request.content},
                      {QStringLiteral("properties"), request.properties},
                      {QStringLiteral("name"), request.name},
                      {QStringLiteral("scrollControlled"), request.scrollControlled}};
    co_return co_await askRoute(QStringLiteral("sheet"), std::move(route));
}

QCoro::Task<std::optional<QVariant>> QmlDialogService::push(PageRequest request) {
    QVariantMap route{{QStringLiteral("content"), request.content},
                      {QStringLiteral("properties"), request.properties},
                      {QStringLiteral("name"), request.name}};
    co_return co_await askRoute(QStringLiteral("page"), std::move(route));
}

QCoro::Task<OptionsResult> QmlDialogService::showOptions(OptionsRequest request) {
    // This is -1 when the current value is not among the options, so no row is marked as current.
    const int current = static_cast<int>(request.options.indexOf(request.current));
    QVariantMap route{{QStringLiteral("title"), request.title},
                      {QStringLiteral("texts"), request.texts},
                      {QStringLiteral("current"), current}};
    const std::optional<QVariant> answer = co_await askRoute(QStringLiteral("options"), std::move(route));
    OptionsResult result;
    if (!answer) {
        co_return result;
    }
    // An answer without an "index" reads as -1 and counts as nothing chosen. So does an index past
    // the end, such as 3 with three options.
    const int index = answer->toMap().value(QStringLiteral("index"), -1).toInt();
    if (index < 0 || index >= request.options.size()) {
        co_return result;
    }
    result.chosen = true;
    const QVariant& value = request.options.at(index);
    // An option may itself stand for no value: picking it sets `chosen` but leaves `value` unset,
    // which differs from closing the list.
    if (value.isValid() && !value.isNull()) {
        result.value = value;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> QmlDialogService::showInput(InputRequest request) {
    // `askRoute` checks this too, but by then the validator would be stored under an id that no
    // route takes.
    if (!_hostAttached) {
        throw NoNavigatorError();
    }
    QVariantMap route{{QStringLiteral("title"), request.title},
                      {QStringLiteral("value"), request.value},
                      {QStringLiteral("label"), request.label}};
    if (request.resetValue) {
        route.insert(QStringLiteral("resetValue"), *request.resetValue);
    }
    // Relies on QCoro tasks starting at once: `askRoute` runs straight into `ask`, which
    // increments the counter before anything else can. With `_nextId` at 6 the validator is stored
    // under 7, the id the route gets. It must be in place before the signal, as QML may validate
    // the initial text while it builds the route. No other id may be taken between these lines.
    const int id = _nextId + 1;  // the id askRoute hands out next
    _validators.insert(id, std::move(request.validator));
    const std::optional<QVariant> answer = co_await askRoute(QStringLiteral("input"), std::move(route));
    if (!answer) {
        co_return std::nullopt;
    }
    co_return answer->toString();
}

QCoro::Task<std::optional<QStringList>> QmlDialogService::editList(ListInputRequest request) {
    QVariantMap route{{QStringLiteral("title"), request.title},
                      {QStringLiteral("items"), request.items},
                      {QStringLiteral("name"), request.name}};
    const std::optional<QVariant> answer = co_await askRoute(QStringLiteral("listInput"), std::move(route));
    // Closing without an answer gives nullopt, whereas an emptied list comes back as an empty
    // list.
    if (!answer) {
        co_return std::nullopt;
    }
    co_return answer->toStringList();
}

// The common path of the routes opened from C++: all share one signal, and QML tells them apart by
// "kind".
QCoro::Task<std::optional<QVariant>> QmlDialogService::askRoute(QString kind, QVariantMap route) {
    if (!_hostAttached) {
        throw NoNavigatorError();
    }
    route.insert(QStringLiteral("kind"), kind);
    co_return co_await ask(&QmlDialogService::routeRequested, std::move(route));
}

void QmlDialogService::finishDialog(int id, const QVariant& answer) {
    const auto it = _shown.find(id);
    if (it == _shown.end()) {
        return;
    }
    SharedResult<std::optional<QVariant>> result = *it;
    _shown.erase(it);
    // The validator goes with its route; for ids without one this does nothing.
    _validators.remove(id);
    // Undefined and null from QML both mean no answer, while false, 0 and an empty list are passed
    // on as answers.
    const bool none = !answer.isValid() || answer.isNull();
    result.complete(none ? std::nullopt : std::optional<QVariant>(answer));
}

// The caller names the signal to emit, so message, common dialog and route requests share the same
// bookkeeping. It does not check the host; each caller does so first.
QCoro::Task<std::optional<QVariant>> QmlDialogService::ask(void (QmlDialogService::*signal)(int, const QVariantMap&),
                                                           QVariantMap dialog) {
    const int id = ++_nextId;
    SharedResult<std::optional<QVariant>> result;
    _shown.insert(id, result);
    emit(this->*signal)(id, dialog);
    co_return co_await result;
}

namespace {

// Closes its progress dialog while the service is there; the caller may be long gone.
class QmlProgressHandle final : public DialogHandle {
public:
    QmlProgressHandle(QPointer<QmlDialogService> service, int id) : _service(std::move(service)), _id(id) {}
    void close() override {
        // Closing again does nothing, so the signal goes out at most once for each handle.
        if (_closed) {
            return;
        }
        _closed = true;
        if (_service) {
            emit _service->progressClosed(_id);
        }
    }

private:
    QPointer<QmlDialogService> _service;
    int _id;
    bool _closed = false;
};

}  // namespace

// Unlike the awaited dialogs, this stores nothing under its id, as no answer is expected: the
// returned handle ends it through `progressClosed`. It is no coroutine, so a missing host throws
// straight from the call.
std::shared_ptr<DialogHandle> QmlDialogService::showProgress(ProgressDialogRequest request) {
    if (!_hostAttached) {
        throw NoNavigatorError();
    }
    const int id = ++_nextId;
    emit progressRequested(id, QVariantMap{{QStringLiteral("text"), request.text}});
    return std::make_shared<QmlProgressHandle>(QPointer<QmlDialogService>(this), id);
}

// Sent without an id or a host check, so the caller gets neither an answer nor an exception when
// no host is attached.
void QmlDialogService::showToast(ToastRequest request) {
    QVariantMap bar{{QStringLiteral("text"), request.text},
                    {QStringLiteral("durationMs"), qint64(request.duration.count())},
                    {QStringLiteral("radius"), request.radius}};
    // A bar without a colour of its own takes the theme's; an invalid colour would draw black.
    if (request.color.isValid()) {
        bar.insert(QStringLiteral("color"), request.color);
    }
    emit toastRequested(bar);
}
