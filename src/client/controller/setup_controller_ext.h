#pragma once

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/async/shared_result.h"
#include "common/file_ext.h"
#include "common/json_value.h"
#include "selection/selection_rules.h"
#include "common/log_sink.h"
#include "enum/core_enums.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "models/setup_state.h"

class AppPath;
class Clock;
class CoreController;
class CoreControllerExt;
class Debouncer;
class AwgConfigurationSource;
class GlobalState;
class ProfileDownloader;
class ProviderContainer;
class ProxiesControllerExt;
class SafeRunner;
class SchedulerIdentityState;

// What the profile application uses.
struct SetupServices {
    CoreController& core;
    CoreControllerExt& coreControl;
    ProxiesControllerExt& proxies;
    ProviderContainer& state;
    GlobalState& global;
    SafeRunner& runner;
    Clock& clock;
    Debouncer& debouncer;
    AppPath& paths;
    ProfileDownloader& downloader;  // downloads a missing profile file again
    AwgConfigurationSource& gateway;  // the AWG devices of gateway profiles
    SchedulerIdentityState& schedulerIdentity;
    // Re-binds the scheduler runtime to the core and pushes the current identity.
    std::function<void()> refreshSchedulerRuntime;
    // The rules sending the gateway's hosts DIRECT; empty on failure.
    std::function<QStringList()> gatewayDirectRules;
    // The core's external-controller secret of this installation (ControllerSecret::obtain).
    std::function<QCoro::Task<QString>()> controllerSecret;
    // Resumes after the window's current frame (with a fallback timer); empty: at once.
    std::function<QCoro::Task<void>()> afterFrame;
    QProcessEnvironment environment;  // the DPI trial's variables
    QString dpiTrialPeer;
    LogSink& log;
};

// The named options of applyProfile.
struct ApplyProfileOptions {
    bool force = false;    // apply even when the setup state did not change
    bool silence = false;  // no loading flag on the proxies page
};

// The profile application as the other groups call it (the start, the attach, the profiles, the
// mode toggle, the core restart); SetupControllerExt is the one implementation.
class ProfileApplication {
public:
    QCoro::Task<void> applyProfile() { return applyProfile(ApplyProfileOptions{}); }
    virtual QCoro::Task<void> applyProfile(ApplyProfileOptions options) = 0;
    virtual QCoro::Task<void> applyProfileSerial() = 0;
    virtual void applyProfileDebounce() = 0;
    virtual QCoro::Task<void> _setupConfig() = 0;
    virtual void changeMode(Mode mode) = 0;

protected:
    ~ProfileApplication() = default;
};

// The profile application: whenever what shapes the core configuration changes, the whole
// configuration is built again, written to "config.yaml" in the core's home folder (atomic
// replace) and loaded by the core with "setupConfig"; then groups and providers are read again,
// "GLOBAL" is synchronised and the locked node reconciled. The merge and the YAML text are made
// on background workers.
//
// `_setupConfig` fails by throwing (the core's refusal text, "AWG configuration account
// changed", the script's or the merge's error...); the apply operations report failures
// themselves (log and notice) and never throw. Serial applications queue on `_applyChain` and
// never overlap; other applications may interleave with them at await points.
//
// A pass reads the same input as the last one that succeeded while the core still holds what
// that one loaded (no set-up, start or stop of the core since): it is skipped. A pass over the
// input of one under way waits for that one, then decides; an application that then finds the
// core holding it leaves the groups, providers and GLOBAL to that pass's own application.
//
// On the event loop; lives as long as the application controller.
class SetupControllerExt final : public ProfileApplication {
public:
    explicit SetupControllerExt(SetupServices services);
    ~SetupControllerExt();
    SetupControllerExt(const SetupControllerExt&) = delete;
    SetupControllerExt& operator=(const SetupControllerExt&) = delete;

    // The serial apply chain, shared with the safe start's checked application.
    SerialChain _applyChain;

    using ProfileApplication::applyProfile;
    // Rebuilds and loads the configuration when forced or when needSetup says so.
    QCoro::Task<void> applyProfile(ApplyProfileOptions options) override;
    // A forced applyProfile queued on `_applyChain`; its failure never breaks the chain.
    QCoro::Task<void> applyProfileSerial() override;
    // A silent, unforced applyProfile 600 ms after the last call.
    void applyProfileDebounce() override;
    // applyProfile with its defaults after the current frame.
    void autoApplyProfile();
    // After a profile switch (nothing before initialisation): delay results emptied, a forced
    // apply started, logs and requests emptied with room for 500 entries each.
    void fullSetup();
    // Whether the current profile's setup state differs from the one last applied.
    QCoro::Task<bool> needSetup();
    QCoro::Task<void> _setupConfig() override;
    // The final configuration map of a profile; empty without a profile id.
    QCoro::Task<Json> getProfile(ClashConfig patch, SetupState state);
    // getProfile with the patch as set, for previews; a failure is logged, shown and answered
    // with an empty map.
    QCoro::Task<Json> getProfileWithId(qint64 profileId);
    // 600 ms after the last call, the live core settings through the safe run.
    void updateConfigDebounce();
    // Stores the mode and runs applyModeChange without awaiting it.
    void changeMode(Mode mode) override;
    QCoro::Task<GlobalSyncResult> applyModeChange(Mode mode);
    void addCheckIp();
    // addCheckIp unless a public address is shown or a check is loading.
    void tryCheckIp();

private:
    // What a configuration pass builds the configuration from. The nodes selected in the groups
    // are not part of it: each selection reaches the core by its own request.
    struct SetupInput {
        std::optional<qint64> profileId;
        std::optional<QString> profileUrl;  // none without a current profile
        FileExt::FileStamp profileFile;
        SetupState setupState;
        ClashConfig patch;
        bool realTun = false;
        NetworkProps network;
        bool overrideDns = false;
        QStringList directRules;
        QString testUrl;
        bool operator==(const SetupInput&) const = default;
    };
    // The last pass that succeeded: its input, the core's selection epoch once it had loaded the
    // configuration, and the account check of the configuration's AWG keys (empty without).
    struct AppliedSetup {
        SetupInput input;
        int coreEpoch = 0;
        std::function<bool()> account;
    };
    // A pass past its admin step (which may restart the core and apply from there); `steps`, when
    // an application of ours runs it, ends with whether the groups, providers, GLOBAL and the
    // locked node were then brought up to date.
    struct RunningSetup {
        SetupInput input;
        SharedResult<void> ended;
        std::optional<SharedResult<bool>> steps;
    };
    // One application's tie to the passes: the steps after its own pass, or those of the pass
    // over its input that it waited for and then found the core holding.
    struct ApplyLink {
        SharedResult<bool> steps;
        std::optional<SharedResult<bool>> joined;
        std::optional<SetupInput> joinedInput;
    };

    // The input as the cells hold it now; while the setup state loads, none, or with
    // `whileLoading` in its place.
    std::optional<SetupInput> readSetupInput(const std::optional<SetupState>& whileLoading = std::nullopt) const;
    // The input once a loading setup state has loaded; none when it failed to.
    QCoro::Task<std::optional<SetupInput>> settledSetupInput();
    // Whether a pass that read `read` used the same state, update time aside.
    static bool sameSetup(SetupState read, SetupState used);
    // Whether the core holds what a pass over `input` would give it.
    bool holdsApplied(const SetupInput& input) const;
    // _setupConfig for an application of ours (`link` may be empty).
    QCoro::Task<void> setupConfigFor(std::shared_ptr<ApplyLink> link);
    // The configuration pass itself; `input` is what _setupConfig read before it.
    QCoro::Task<void> setupPass(std::optional<SetupInput> input, std::shared_ptr<ApplyLink> link);
    QCoro::Task<void> applySequence();
    QCoro::Task<void> serialApply();
    QCoro::Task<void> autoApply();
    QCoro::Task<void> updateConfigBody();
    QCoro::Task<void> changeModeBody(Mode mode);
    // The setup state of a profile id once it has loaded.
    QCoro::Task<SetupState> awaitSetupState(std::optional<qint64> profileId);
    void log(LogLevel level, const QString& text) const;

    SetupServices _s;
    std::optional<AppliedSetup> _applied;
    std::shared_ptr<RunningSetup> _running;
    // False once destroyed: a worker job that resumes later must not touch us.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
