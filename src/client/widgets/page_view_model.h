#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/dialog_service.h"

// The view model of one shown page or dialog. Its QML hands it to the page's root item
// (`adoptBy`), so it lives exactly as long as what draws it, exit transition included; the opener
// tells it when its route has ended (`routeEnded`), after which its late replies change and show
// nothing. A model whose QML never adopted it (no host, a fake dialog service) dies with its
// opener.
class PageViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the route still stands: the page or dialog is shown.
    bool shown() const { return !_ended; }
    Q_INVOKABLE void adoptBy(QObject* owner) { setParent(owner); }
    // The route ended: stops whatever runs on its own (timers) and marks the model gone.
    void routeEnded();

signals:
    // Asks the QML to close the route with `value` (undefined: none).
    void closeRequested(const QVariant& value);

protected:
    // Stops the model's timers; called once, when the route ends.
    virtual void onRouteEnded() {}

private:
    bool _ended = false;
};

// Shows `model` with its QML: as a page named `name`, or (`name` empty) as a common dialog of
// `dialog`; answers what the route closed with and ends the model's route.
QCoro::Task<std::optional<QVariant>> pushPageModel(DialogService& dialogs, PageRequest page, std::unique_ptr<PageViewModel> model);
QCoro::Task<std::optional<QVariant>> showDialogModel(DialogService& dialogs, CommonDialogRequest dialog,
                                                     std::unique_ptr<PageViewModel> model);
