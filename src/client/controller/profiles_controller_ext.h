#pragma once

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "controller/shell_services.h"
#include "models/profile.h"
#include "storage/profile_files.h"

class ActionRuns;
class AppLocalizations;
class CommonActions;
class CoreController;
class LogSink;
class Preferences;
class ProfileApplication;
class ProviderContainer;
class ProxySwitch;
class Snowflake;

// Adding a profile from a URL as an install link asks for it; ProfilesControllerExt is the one
// implementation.
class ProfileAdding {
public:
    virtual QCoro::Task<void> addProfileFormURL(QString url) = 0;

protected:
    ~ProfileAdding() = default;
};

// The controller's profile operations: adding a profile from a URL, a picked file or a scanned
// QR code, storing an edited or refreshed profile (and applying it), updating one profile or
// every due one, deleting a profile with its files, and reordering the list.
//
// Lives as long as the application controller, on the event loop. Failures of an add are shown
// by the loading run and leave the list unchanged; updateProfile passes its failure on.
class ProfilesControllerExt final : public ProfileAdding {
public:
    using Action = std::function<QCoro::Task<void>()>;

    // The controller's other groups the profile operations call.
    struct Operations {
        // Applies the current profile after a store (forced) or an update (debounced).
        ProfileApplication& setup;
        // Stops the proxy when the last profile was deleted.
        ProxySwitch& proxySwitch;
        // Runs an add with the "profiles" loading flag, and a pick, so their failures are shown.
        ActionRuns& runs;
        // Back to the first route, then the profiles page.
        CommonActions& common;
    };

    struct Services {
        ProviderContainer& state;
        CoreController& core;
        Preferences& preferences;
        ProfileServices profiles;
        Snowflake& ids;
        PickerService& picker;
        const AppLocalizations& texts;
        LogSink& log;
    };

    // Preference keys of the automatic update.
    static constexpr auto SUB_AUTO_UPDATE = "sub_auto_update";
    static constexpr auto SUB_UPDATE_INTERVAL_DAYS = "sub_update_interval_days";
    static constexpr qint64 DEFAULT_UPDATE_INTERVAL_DAYS = 3;

    ProfilesControllerExt(Services services, Operations operations);

    // Stores the profile; it becomes current when no profile is.
    void putProfile(const Profile& profile);
    // Stores the profile, makes it current and awaits a forced apply.
    QCoro::Task<void> putAndApplyProfile(Profile profile);
    // Downloads a new profile from `url` and stores it; shows the profiles page first.
    QCoro::Task<void> addProfileFormURL(QString url) override;
    // Lets the user pick a file and stores it as a new profile labelled with the file's name.
    QCoro::Task<void> addProfileFormFile();
    // Lets the user scan a QR code and adds the URL it holds.
    QCoro::Task<void> addProfileFormQrCode();
    // Downloads the profile again and stores it; the current one is re-applied (debounced).
    // Passes a failure on; the updating flag is lowered in every case.
    QCoro::Task<void> updateProfile(Profile profile, bool showLoading = false);
    // Updates every due profile in list order, one after the other; failures are logged.
    QCoro::Task<void> autoUpdateProfiles();
    // Deletes the profile and (not awaited) its files; picks another current profile.
    QCoro::Task<void> deleteProfile(qint64 id);
    // Deletes the profile's file and, through the core, its providers folder.
    QCoro::Task<void> clearEffect(qint64 id);
    void reorder(std::vector<Profile> profiles);

private:
    QCoro::Task<void> addFromUrl(QString url);
    QCoro::Task<void> addFromFile(PickedFile file);
    void showProfilesPage();

    Services _s;
    Operations _ops;
};
