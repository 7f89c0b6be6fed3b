#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <qcoro/qcorotask.h>

#include "pages/node_selection/node_selection_model.h"

class DialogService;

// Opens the node selection page on the root navigator, over the whole window, with a model of
// its own that goes when the page closes. One page at a time. One per root state.
class NodeSelectionHost : public QObject {
    Q_OBJECT

public:
    static const QUrl PAGE;

    NodeSelectionHost(DialogService& dialogs, NodeSelectionModel::Services services,
                      std::function<void(NodeSelectionModel&)> attach = {}, QObject* parent = nullptr);

    // Pushes the page unless it is already shown.
    void open();
    bool isOpen() const { return _model != nullptr; }

private:
    static QCoro::Task<void> show(QPointer<NodeSelectionHost> self, DialogService& dialogs, QPointer<NodeSelectionModel> model);

    DialogService& _dialogs;
    NodeSelectionModel::Services _services;
    // Connects the model to what it follows beside the state cells (probe records, scheduler).
    std::function<void(NodeSelectionModel&)> _attach;
    QPointer<NodeSelectionModel> _model;
};
