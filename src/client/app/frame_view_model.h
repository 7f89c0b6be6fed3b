#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include "common/utils_ext.h"
#include "providers/cell.h"

class AppLocalizations;
class AppStateManager;
class FrameLayers;
class ProviderContainer;
class RegionUnavailableViewModel;
class StatusManager;

// What the root frame draws from: the first screen's name, the frame's locale and whether it
// mirrors, the brand of the loading page, the pages' view models and the status messages'
// manager. The boot decides the screen and the region gate's state; this turns them into what
// the frame shows, and follows the language setting (the application's layout direction with
// it). One per root state, on the event loop.
class FrameViewModel : public QObject {
    Q_OBJECT
    // The first screen's name: "regionUnavailable", "home", "booting" or "signIn".
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    // The frame's locale: the explicit setting, or the system's.
    Q_PROPERTY(QString localeName READ localeName NOTIFY changed)
    // Whether the frame mirrors its layout for a right-to-left language.
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY changed)
    // The brand of the loading page.
    Q_PROPERTY(QString brand READ brand CONSTANT)
    // The sign-in screen's and the region page's view models, and the side bar beside the home
    // page's area.
    Q_PROPERTY(QObject* login READ login CONSTANT)
    Q_PROPERTY(QObject* regionPass READ regionPass CONSTANT)
    Q_PROPERTY(QObject* regionUnavailable READ regionUnavailableObject CONSTANT)
    Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)
    // The signed-in frame's pages and back handling.
    Q_PROPERTY(QObject* homeFrame READ homeFrame CONSTANT)
    // The splash over everything the root shows, and the exit overlay above every popup.
    Q_PROPERTY(QObject* splash READ splash CONSTANT)
    // The dashboard's dialogs and entrance.
    Q_PROPERTY(QObject* dashboard READ dashboard CONSTANT)
    Q_PROPERTY(QObject* exitingOverlay READ exitingOverlay CONSTANT)
    // The proxies pages: what their cards share, the style sheet, the list, the tabs, the
    // providers and the page.
    Q_PROPERTY(QObject* proxyCards READ proxyCards CONSTANT)
    Q_PROPERTY(QObject* proxiesSetting READ proxiesSetting CONSTANT)
    Q_PROPERTY(QObject* proxiesList READ proxiesList CONSTANT)
    Q_PROPERTY(QObject* proxiesTab READ proxiesTab CONSTANT)
    Q_PROPERTY(QObject* providersSheet READ providersSheet CONSTANT)
    Q_PROPERTY(QObject* proxiesPage READ proxiesPage CONSTANT)
    // What makes the state of each connections, requests and log page.
    Q_PROPERTY(QObject* connectionsPages READ connectionsPages CONSTANT)
    Q_PROPERTY(QObject* logsPages READ logsPages CONSTANT)
    // The settings list of the wide layouts and the tools list of the narrow one.
    Q_PROPERTY(QObject* settingsList READ settingsList CONSTANT)
    Q_PROPERTY(QObject* toolsList READ toolsList CONSTANT)
    // The live-support chat's pages.
    Q_PROPERTY(QObject* supportChat READ supportChat CONSTANT)
    // The account screens' models and the free allowance's displays.
    Q_PROPERTY(QObject* account READ account CONSTANT)
    Q_PROPERTY(QObject* quota READ quota CONSTANT)
    Q_PROPERTY(QObject* quotaBanner READ quotaBanner CONSTANT)
    Q_PROPERTY(QObject* accountPrompt READ accountPrompt CONSTANT)
    // The store's screens.
    Q_PROPERTY(QObject* store READ store CONSTANT)
    // The server-driven popups' host.
    Q_PROPERTY(QObject* opsPopupHost READ opsPopupHost CONSTANT)
    // What makes the share page's model for its home-frame page.
    Q_PROPERTY(QObject* share READ share CONSTANT)
    // The status messages' manager once the client has been entered; none before.
    Q_PROPERTY(QObject* statusManager READ statusManager NOTIFY changed)

public:
    struct Services {
        ProviderContainer& cells;
        AppLocalizations& texts;
        FrameLayers& layers;
        // The pages' view models the root state made.
        QObject* login = nullptr;
        QObject* regionPass = nullptr;
        QObject* sidebar = nullptr;
        QObject* homeFrame = nullptr;
        QObject* splash = nullptr;
        QObject* dashboard = nullptr;
        QObject* exitingOverlay = nullptr;
        QObject* proxyCards = nullptr;
        QObject* proxiesSetting = nullptr;
        QObject* proxiesList = nullptr;
        QObject* proxiesTab = nullptr;
        QObject* providersSheet = nullptr;
        QObject* proxiesPage = nullptr;
        QObject* connectionsPages = nullptr;
        QObject* logsPages = nullptr;
        QObject* settingsList = nullptr;
        QObject* toolsList = nullptr;
        QObject* supportChat = nullptr;
        QObject* account = nullptr;
        QObject* quota = nullptr;
        QObject* quotaBanner = nullptr;
        QObject* accountPrompt = nullptr;
        QObject* store = nullptr;
        QObject* opsPopupHost = nullptr;
        QObject* share = nullptr;
        // The boot's first screen, the region gate's check in flight and the country of its
        // last decision ("" without one).
        std::function<QString()> screen;
        std::function<bool()> regionChecking;
        std::function<QString()> observedCountry;
        // Starts a new region check (the region page's button).
        std::function<void()> retryRegionAccess;
        // The shell's managers once made; none before.
        std::function<StatusManager*()> statusManager;
        std::function<AppStateManager*()> appStateManager;
    };

    explicit FrameViewModel(Services services, QObject* parent = nullptr);
    ~FrameViewModel() override;

    // The application's layout direction follows the language setting from now on. Once.
    void followLanguage();
    // The tear-down: the setting is no longer followed.
    void stopFollowingLanguage();
    // The boot's state moved: the screen, the region page and the manager are read again.
    void refresh();

    QString screen() const;
    QString localeName() const;
    bool mirrored() const;
    QString brand() const;
    QObject* login() const { return _s.login; }
    QObject* regionPass() const { return _s.regionPass; }
    QObject* sidebar() const { return _s.sidebar; }
    QObject* homeFrame() const { return _s.homeFrame; }
    QObject* splash() const { return _s.splash; }
    QObject* dashboard() const { return _s.dashboard; }
    QObject* exitingOverlay() const { return _s.exitingOverlay; }
    QObject* proxyCards() const { return _s.proxyCards; }
    QObject* proxiesSetting() const { return _s.proxiesSetting; }
    QObject* proxiesList() const { return _s.proxiesList; }
    QObject* proxiesTab() const { return _s.proxiesTab; }
    QObject* providersSheet() const { return _s.providersSheet; }
    QObject* proxiesPage() const { return _s.proxiesPage; }
    QObject* connectionsPages() const { return _s.connectionsPages; }
    QObject* logsPages() const { return _s.logsPages; }
    QObject* settingsList() const { return _s.settingsList; }
    QObject* toolsList() const { return _s.toolsList; }
    QObject* supportChat() const { return _s.supportChat; }
    QObject* account() const { return _s.account; }
    QObject* quota() const { return _s.quota; }
    QObject* quotaBanner() const { return _s.quotaBanner; }
    QObject* accountPrompt() const { return _s.accountPrompt; }
    QObject* store() const { return _s.store; }
    QObject* opsPopupHost() const { return _s.opsPopupHost; }
    QObject* share() const { return _s.share; }
    RegionUnavailableViewModel& regionUnavailable() { return *_region; }
    QObject* regionUnavailableObject() const;
    QObject* statusManager() const;

    // The pointer moved over the frame with no button pressed: rendering resumes once the
    // lifecycle manager is there.
    Q_INVOKABLE void pointerMoved();
    // A layer of the frame's screens (the environment wrapper, the window header) takes its
    // place in the frame; it leaves when destroyed.
    Q_INVOKABLE void enterFrameLayer(const QString& name, QObject* layer);

signals:
    void changed();

private:
    UtilsExt::LocaleParts localeParts() const;

    Services _s;
    std::unique_ptr<RegionUnavailableViewModel> _region;
    Subscription _languageWatch;
};
