/*
 * Runs the node page's lifetime: open creates a model and pushes the page with it, and a detached
 * coroutine waits for the page to close and then disposes of the model. The model pointer doubles
 * as the mark that a page is open.
 */
#include "pages/node_selection/node_selection_host.h"

#include <QtQml/QQmlEngine>

#include "common/async/detached.h"
#include "common/dialog_service.h"

const QUrl NodeSelectionHost::PAGE{QStringLiteral("qrc:/Vemra/Pages/NodeSelection/NodeSelectionPage.qml")};

NodeSelectionHost::NodeSelectionHost(DialogService& dialogs, NodeSelectionModel::Services services,
                                     std::function<void(NodeSelectionModel&)> attach, QObject* parent)
    : QObject(parent), _dialogs(dialogs), _services(std::move(services)), _attach(std::move(attach)) {}

void NodeSelectionHost::open() {
    if (_model) {
        return;
    }
    _model = new NodeSelectionModel(_services, this);
    QQmlEngine::setObjectOwnership(_model, QQmlEngine::CppOwnership);
    if (_attach) {
        _attach(*_model);
    }
    // The coroutine is static and holds guarded pointers, so it can finish after this host has
    // been destroyed.
    detached(show(this, _dialogs, _model));
}

QCoro::Task<void> NodeSelectionHost::show(QPointer<NodeSelectionHost> self, DialogService& dialogs,
                                          QPointer<NodeSelectionModel> model) {
    QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue<QObject*>(model.data())}};
    try {
        co_await dialogs.push(PageRequest{.content = PAGE, .properties = properties, .name = QStringLiteral("nodeSelection")});
    } catch (...) {
        // A page that could not be shown leaves nothing behind.
    }
    // The model is the host's child and may already have gone with it.
    if (model) {
        model->deleteLater();
    }
    if (self) {
        // Deletion is deferred, so the pointer would stay set until the event loop runs; clearing
        // it lets open work again at once.
        self->_model = nullptr;
    }
}
