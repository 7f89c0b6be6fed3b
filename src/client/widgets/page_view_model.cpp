/*
 * Ties a view model's life to the dialog service call that shows it. Both functions wrap the model
 * in a lease held by the coroutine, put its pointer among the request's properties and await the
 * service. The lease therefore ends when the route answers or the call throws, and only then is
 * the model told.
 */
#include "widgets/page_view_model.h"

#include <QtCore/QPointer>

namespace {

// Hands the model to the request's properties as "model"; once the route has ended the model is
// marked so and, unless its QML adopted it, deleted.
class ModelLease {
public:
    explicit ModelLease(std::unique_ptr<PageViewModel> model) : _model(model.release()) {}
    // The QPointer is null if an adopting owner has already deleted the model. Otherwise the model
    // is told first, and a parent means that its owner deletes it later, so only a parentless one
    // is deleted here.
    ~ModelLease() {
        if (!_model) {
            return;
        }
        _model->routeEnded();
        if (_model->parent() == nullptr) {
            delete _model.data();
        }
    }
    ModelLease(const ModelLease&) = delete;
    ModelLease& operator=(const ModelLease&) = delete;

    QVariant handle() const { return QVariant::fromValue(static_cast<QObject*>(_model.data())); }

private:
    QPointer<PageViewModel> _model;
};

}  // namespace

void PageViewModel::routeEnded() {
    // Keeps the hook to a single call, however often the end is reported.
    if (_ended) {
        return;
    }
    _ended = true;
    onRouteEnded();
}

QCoro::Task<std::optional<QVariant>> pushPageModel(DialogService& dialogs, PageRequest page, std::unique_ptr<PageViewModel> model) {
    const ModelLease lease(std::move(model));
    page.properties.insert(QStringLiteral("model"), lease.handle());
    co_return co_await dialogs.push(std::move(page));
}

QCoro::Task<std::optional<QVariant>> showDialogModel(DialogService& dialogs, CommonDialogRequest dialog,
                                                     std::unique_ptr<PageViewModel> model) {
    const ModelLease lease(std::move(model));
    dialog.properties.insert(QStringLiteral("model"), lease.handle());
    co_return co_await dialogs.showCommonDialog(std::move(dialog));
}
