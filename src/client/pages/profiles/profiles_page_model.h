#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "pages/profiles/profiles_list_model.h"
#include "providers/cell.h"

class AppLocalizations;
class AppPath;
class Clipboard;
class Clock;
class DialogService;
class GlobalState;
class LogSink;
class Picker;
class ProfilesControllerExt;
class ProviderContainer;
class SafeRunner;
class SetupControllerExt;

// The profiles page's state and steps: the cards over the profiles, the current id and each
// profile's updating flag; choosing, updating one or all, adding (the add sheet's three ways),
// reordering, and each card's menu. Profiles change only through the controller's operations.
// Steps that end after the page has gone show nothing.
class ProfilesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the profiles page opener")
    Q_PROPERTY(ProfilesListModel* cards READ cards CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY stateChanged)
    Q_PROPERTY(int columns READ columns NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        Clock& clock;
        GlobalState& global;
        DialogService& dialogs;
        SafeRunner& runner;
        ProfilesControllerExt& profiles;
        SetupControllerExt& setup;
        Picker& picker;
        Clipboard& clipboard;
        const AppPath& paths;
        LogSink& log;
        // The code editor page, pushed by URL (read-only without handlers).
        QUrl editorPage;
        // The edit-profile and override pages of other modules, bound by the application.
        std::function<QCoro::Task<void>(Profile)> openEdit;
        std::function<QCoro::Task<void>(qint64)> openOverride;
    };

    // The page, the add sheet and the reorder sheet.
    static const QUrl PAGE;
    static const QUrl ADD_SHEET;
    static const QUrl REORDER_SHEET;

    explicit ProfilesPageModel(Services services, QObject* parent = nullptr);
    ~ProfilesPageModel() override;

    ProfilesListModel* cards() { return &_cards; }
    bool empty() const { return _cards.rowCount() == 0; }
    int columns() const { return _columns; }
    bool loading() const { return _loading; }

    // A card's tap: its profile becomes current.
    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void updateAll();
    Q_INVOKABLE void openAdd();
    Q_INVOKABLE void openReorder();
    // The add sheet's rows.
    Q_INVOKABLE void addFromQrCode();
    Q_INVOKABLE void addFromFile();
    Q_INVOKABLE void addFromUrl();
    // A card menu's entry by its key (profiles_rules::menuEntries).
    Q_INVOKABLE void runMenu(const QString& id, const QString& entry);
    bool isGone() const { return !*_alive; }
    // The page has gone: later answers change and show nothing.
    Q_INVOKABLE void pageGone();

    // The steps above, awaitable for tests.
    QCoro::Task<void> updateAllTask();
    QCoro::Task<void> addFromUrlTask();
    QCoro::Task<void> syncTask(qint64 id);
    QCoro::Task<void> previewTask(qint64 id);
    QCoro::Task<void> copyLinkTask(qint64 id);
    QCoro::Task<void> exportTask(qint64 id);
    QCoro::Task<void> deleteTask(qint64 id);

signals:
    // The page has gone (pageGone).
    void gone();
    void stateChanged();
    void loadingChanged();

private:
    void rebuild(bool rewatch);
    std::optional<Profile> profile(qint64 id) const;

    Services _s;
    ProfilesListModel _cards;
    int _columns = 1;
    bool _loading = false;
    // An update-all run is going on: a second press does nothing.
    bool _updatingAll = false;
    Subscription _stateWatch;
    Subscription _loadingWatch;
    std::vector<Subscription> _flagWatches;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
