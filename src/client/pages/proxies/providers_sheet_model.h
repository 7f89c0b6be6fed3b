#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "models/external_provider.h"
#include "providers/cell.h"

class AppLocalizations;
class CoreController;
class GlobalState;
class PickerService;
class ProviderContainer;
class ProxiesControllerExt;
class SafeRunner;

// The providers sheet's state over the providers cell: its sections with each row's texts and
// actions, update-all, the sync of one HTTP provider, and the side-load of a local file.
class ProvidersSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // [{title, providers: [{name, description, canSync, updating, subscription}]}]
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(bool hasProviders READ hasProviders NOTIFY sectionsChanged)

public:
    struct Services {
        ProviderContainer& cells;
        ProxiesControllerExt& proxies;
        CoreController& core;
        SafeRunner& runner;
        PickerService& picker;
        GlobalState& global;
        Clock& clock;
        const AppLocalizations& texts;
        // The current profile's providers folder; none without a current profile.
        std::function<std::optional<QString>()> providersFolder;
    };

    explicit ProvidersSheetModel(Services services, QObject* parent = nullptr);
    ~ProvidersSheetModel() override;

    QVariantList sections() const { return _sections; }
    bool hasProviders() const { return !_providers.empty(); }

    Q_INVOKABLE void updateAll();
    Q_INVOKABLE void sync(const QString& name);
    Q_INVOKABLE void sideLoad(const QString& name);

    // Every provider updated at once; the failures in one dialog; a groups refresh.
    QCoro::Task<void> updateAllTask();
    // One HTTP provider; its failure in a message dialog; a groups refresh either way.
    QCoro::Task<void> syncTask(QString name);
    // A picked file decoded strictly as UTF-8 and sent to the core; only an accepted file
    // replaces the provider's file, and only inside the profile's providers folder.
    QCoro::Task<void> sideLoadTask(QString name);

signals:
    void sectionsChanged();

private:
    void rebuild(bool rewatch);
    std::optional<ExternalProvider> provider(const QString& name) const;
    QCoro::Task<void> sideLoadBody(ExternalProvider provider);

    Services _s;
    std::vector<ExternalProvider> _providers;
    QVariantList _sections;
    Subscription _providersWatch;
    std::vector<Subscription> _flagWatches;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
