#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class BackupAndRestoreViewModel;
class Clock;
class DAVClient;
class DialogService;
class GlobalState;
class AppController;
class AppPath;
class CoreController;
class PickerService;
class ProviderContainer;
class ResourcesViewModel;
struct DAVProps;

// The openers of the backup page and the geo resources page: each pushes its page on the root
// navigator and completes when the page closes. The pages' view models are made on the first
// open and live as long as this.
class DataPages {
public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        DialogService& dialogs;
        GlobalState& global;
        AppController& controller;
        CoreController& core;
        PickerService& picker;
        Clock& clock;
        AppPath& paths;
        std::function<std::unique_ptr<DAVClient>(const DAVProps&)> makeDavClient;
    };

    explicit DataPages(Services services);
    ~DataPages();
    DataPages(const DataPages&) = delete;
    DataPages& operator=(const DataPages&) = delete;

    BackupAndRestoreViewModel& backupAndRestore();
    ResourcesViewModel& resources();

    QCoro::Task<void> openBackupAndRestore();
    QCoro::Task<void> openResources();

private:
    Services _s;
    std::unique_ptr<BackupAndRestoreViewModel> _backup;
    std::unique_ptr<ResourcesViewModel> _resources;
};
