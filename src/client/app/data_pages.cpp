/*
 * Opens the backup page and the resources page over view models it makes on first use and keeps.
 * Each opener gets its model, calls open() on it, pushes the page with the model as the viewModel
 * property, waits for the push to complete and then calls close(). Later openings reuse the same
 * model, so the objects behind the references in Services have to outlive this one.
 */
#include "app/data_pages.h"

#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtQml/QQmlEngine>

#include "common/dialog_service.h"
#include "controller/app_controller.h"
#include "core/core_controller.h"
#include "pages/backup_and_restore/backup_and_restore_view_model.h"
#include "pages/resources/resources_view_model.h"
#include "providers/global_state.h"
#include "storage/app_path.h"

namespace {

const QUrl BACKUP_AND_RESTORE_VIEW{QStringLiteral("qrc:/Vemra/Pages/BackupAndRestore/BackupAndRestoreView.qml")};
const QUrl RESOURCES_VIEW{QStringLiteral("qrc:/Vemra/Pages/Resources/ResourcesView.qml")};

}  // namespace

DataPages::DataPages(Services services) : _s(std::move(services)) {}

// Defined here because the header only forward-declares the view models, and unique_ptr needs the
// complete types to delete them.
DataPages::~DataPages() = default;

BackupAndRestoreViewModel& DataPages::backupAndRestore() {
    if (!_backup) {
        // A local reference lets the lambdas capture GlobalState alone, without holding on to this
        // object.
        GlobalState& global = _s.global;
        _backup = std::make_unique<BackupAndRestoreViewModel>(BackupAndRestoreViewModel::Services{
            .cells = _s.cells,
            .texts = _s.texts,
            .dialogs = _s.dialogs,
            .runner = _s.controller.runner(),
            .backups = _s.controller.backups(),
            .picker = _s.picker,
            .clock = _s.clock,
            .makeDavClient = _s.makeDavClient,
            .showMessage = [&global](QString message, MessageOptions options) {
                return global.showMessage(std::move(message), std::move(options));
            },
            .showCommonDialog = [&global](CommonDialogRequest request) { return global.showCommonDialog(std::move(request)); },
            .stagingFile = _s.paths.backupFilePath(),
        });
        // The unique_ptr owns the model. Without this mark the QML engine could take ownership of
        // a parentless object returned to it from a call and delete it a second time.
        QQmlEngine::setObjectOwnership(_backup.get(), QQmlEngine::CppOwnership);
    }
    return *_backup;
}

QCoro::Task<void> DataPages::openBackupAndRestore() {
    BackupAndRestoreViewModel& model = backupAndRestore();
    model.open();
    co_await _s.dialogs.push(PageRequest{BACKUP_AND_RESTORE_VIEW, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                                         QStringLiteral("backupAndRestore")});
    // Runs only once the page is gone, as the push completes at its close.
    model.close();
}

ResourcesViewModel& DataPages::resources() {
    if (!_resources) {
        GlobalState& global = _s.global;
        CoreController& core = _s.core;
        _resources = std::make_unique<ResourcesViewModel>(GeoRowServices{
            .cells = _s.cells,
            .texts = _s.texts,
            .runner = _s.controller.runner(),
            .clock = _s.clock,
            .homeDir = _s.paths.homeDirPath(),
            .updateGeoData = [&core](UpdateGeoDataParams params) { return core.updateGeoData(std::move(params)); },
            .showMessage = [&global](QString message, MessageOptions options) {
                return global.showMessage(std::move(message), std::move(options));
            },
            .showCommonDialog = [&global](CommonDialogRequest request) { return global.showCommonDialog(std::move(request)); },
        });
        QQmlEngine::setObjectOwnership(_resources.get(), QQmlEngine::CppOwnership);
        // Ownership is set per object, so the mark on the model does not cover its rows.
        for (QObject* row : _resources->items()) {
            QQmlEngine::setObjectOwnership(row, QQmlEngine::CppOwnership);
        }
    }
    return *_resources;
}

QCoro::Task<void> DataPages::openResources() {
    ResourcesViewModel& model = resources();
    model.open();
    co_await _s.dialogs.push(
        PageRequest{RESOURCES_VIEW, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QStringLiteral("resources")});
    model.close();
}
