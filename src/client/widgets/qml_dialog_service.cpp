#include "widgets/qml_dialog_service.h"

QmlDialogService::~QmlDialogService() {
    for (auto& result : _open) {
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
    if (it == _open.end()) {
        return;
    }
    SharedResult<std::optional<QString>> result = *it;
    _open.erase(it);
    result.complete(selected.isEmpty() ? std::nullopt : std::optional<QString>(selected.toLocalFile()));
}

QCoro::Task<std::optional<QString>> QmlDialogService::request(Kind kind, QString folder, QString fileName) {
    const int id = ++_nextId;
    SharedResult<std::optional<QString>> result;
    _open.insert(id, result);
    emit dialogRequested(id, kind, QUrl::fromLocalFile(folder), fileName);
    co_return co_await result;  // the result outlives this service: it is a shared state
}
