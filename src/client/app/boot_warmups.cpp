// The root application's small jobs around the boot: the first probe of a new guest's nodes,
// the VIP lines, the connect speed-up's local addresses, the live-support warm-up, the TUN
// suggestion, the profile auto-update and the handling of connectivity changes.

#include <QtCore/QPointer>

#include <exception>

#include "account/account_usability_guard.h"
#include "account/account_verdict.h"
#include "account/membership_state.h"
#include "app/app_context.h"
#include "app/application.h"
#include "app/heartbeat.h"
#include "app/warmup_rules.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/dialog_service.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "controller/system_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/core_sections.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/node_tiers.h"
#include "selection/vip_lines.h"
#include "shell/status_manager.h"
#include "storage/preferences.h"

namespace {

// The account scope the node tiers and the VIP lines work in.
std::optional<QString> warmupAccountScope(const GatewayClient& gateway) {
    if (!gateway.hasSession()) {
        return std::nullopt;
    }
    return QStringLiteral("vemra:") + QString::number(gateway.uid());
}

QString warmupErrorText(const std::exception& e) {
    if (const auto* gateway = dynamic_cast<const GatewayError*>(&e)) {
        return gateway->message();
    }
    return QString::fromUtf8(e.what());
}

// The delay a probe leaves when it failed or ran out of time.
Delay failedWarmUpDelay(const QString& node, const QString& testUrl) {
    Delay delay;
    delay.name = node;
    delay.url = testUrl;
    delay.value = -1;
    return delay;
}

QCoro::Task<bool> crispStandIn() { co_return false; }

}  // namespace

void ApplicationState::showStatusMessage(const QString& text) {
    // The root navigator's status manager, as the global state's notifier reaches it.
    StatusManager* manager = _s.context.statusManager();
    if (!text.isEmpty() && manager != nullptr && _s.dialogs.hasNavigator()) {
        manager->message(text);
    }
}

QString ApplicationState::_localeText(const QString& english, const QString& japanese, const QString& russian,
                                      const QString& chinese) const {
    return warmup_rules::localeText(_s.context.localizations().locale(), english, japanese, russian, chinese);
}

// ---- the guest warm-up -----------------------------------------------------------------------

QCoro::Task<void> ApplicationState::_warmUpGuestNodes() {
    QPointer<ApplicationState> self(this);
    ProviderContainer& cells = _s.cells;
    Clock& clock = _s.context.clock();
    cells.notifier(guestProvisioningProvider).setValue(true);
    cells.notifier(guestProvisionOutcomeProvider).setValue(std::nullopt);
    try {
        // Always the built-in check address: the user's own may be anything.
        const QString testUrl = AppSettingProps::defaultTestUrl();
        const MonoTime deadline = clock.monotonic() + GUEST_WARMUP_DEADLINE;
        bool announced = false;
        bool ready = false;
        while (self && _mounted && clock.monotonic() < deadline) {
            const QStringList candidates = warmup_rules::guestWarmUpCandidates(cells.read(currentGroupsStateProvider).value);
            if (candidates.isEmpty()) {
                co_await clock.sleepFor(GUEST_WARMUP_EMPTY_WAIT);
                continue;
            }
            if (!announced) {
                announced = true;
                log().info(QStringLiteral("guest warmup: probing %1 nodes, waiting for sync…").arg(candidates.size()));
                showStatusMessage(_localeText(QStringLiteral("Setting up your private line…"),
                                                             QStringLiteral("専用回線を準備しています…"),
                                                             QStringLiteral("Настраиваем вашу линию…"),
                                                             QStringLiteral("正在为你开通专属线路，请稍候…")));
            }
            // Started together; all of them are waited for before deciding.
            std::vector<QCoro::Task<bool>> probes;
            for (const QString& node : candidates.mid(0, GUEST_WARMUP_PARALLEL)) {
                probes.push_back(probeGuestNode(node, testUrl));
            }
            for (QCoro::Task<bool>& probe : probes) {
                const bool nodeReady = co_await std::move(probe);
                ready = ready || nodeReady;
            }
            if (!self) {
                co_return;
            }
            if (ready) {
                break;
            }
            co_await clock.sleepFor(GUEST_WARMUP_RETRY_WAIT);
        }
        if (!self) {
            co_return;
        }
        if (ready) {
            log().info(QStringLiteral("guest warmup: nodes ready"));
            if (_mounted) {
                cells.notifier(guestProvisionOutcomeProvider).setValue(true);
                // Ready nodes are no ready line while the account refuses every start: say why.
                if (const auto refused = _s.context.accountUsability().state()) {
                    showStatusMessage(startRefusedText(refused->kind, _s.context.localizations()));
                } else {
                    showStatusMessage(_localeText(QStringLiteral("Your line is ready"), QStringLiteral("回線の準備が完了しました"),
                                                  QStringLiteral("Линия готова"), QStringLiteral("专属线路已就绪")));
                }
            }
        } else {
            log().info(QStringLiteral(
                "guest warmup: no ready node within 10s (slow sync/node error?), show hint and lift limit for manual retry"));
            if (_mounted) {
                cells.notifier(guestProvisionOutcomeProvider).setValue(false);
                showStatusMessage(
                    _localeText(QStringLiteral("Setup is slow — tap refresh in the node list or check your network"),
                                QStringLiteral("回線の準備が遅いです。ノード一覧の更新を押すかネットワークをご確認ください"),
                                QStringLiteral("Настройка идёт медленно — нажмите обновить в списке узлов или проверьте сеть"),
                                QStringLiteral("线路开通较慢，请点节点区刷新按钮重试或检查网络")));
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            log().warning(QStringLiteral("guest warmup exception: ") + warmupErrorText(e));
        }
    }
    if (self && _mounted) {
        cells.notifier(guestProvisioningProvider).setValue(false);
    }
}

QCoro::Task<bool> ApplicationState::probeGuestNode(QString node, QString testUrl) {
    QPointer<ApplicationState> self(this);
    Delay delay = failedWarmUpDelay(node, testUrl);
    try {
        auto probing = withTimeout(_s.context.clock(), _s.context.core().getDelay(testUrl, node), GUEST_WARMUP_PROBE_LIMIT,
                                   [node, testUrl] { return failedWarmUpDelay(node, testUrl); });
        const Delay answered = co_await std::move(probing);
        // A silent core measured nothing: the same as running out of time.
        if (answered.value) {
            delay = answered;
            delay.name = node;
            delay.url = testUrl;
        }
    } catch (const std::exception&) {
        delay = failedWarmUpDelay(node, testUrl);
    }
    if (!self || _s.context.controller() == nullptr) {
        co_return false;
    }
    controller().proxies().setDelay(delay);
    co_return delay.value.value_or(0) > 0;
}

// ---- the VIP lines ---------------------------------------------------------------------------

void ApplicationState::_initVipLines() {
    AppContext& context = _s.context;
    GatewayClient& gateway = context.gateway();
    NodeTierStore& tiers = context.nodeTierStore();
    auto scope = [&gateway] { return warmupAccountScope(gateway); };
    tiers.setScopeSource(scope);
    _tierAccountListener = gateway.addAccountChangedListener([&tiers] { tiers.clear(); });
    detached(tiers.restore());

    MembershipState& membership = context.membershipState();
    std::function<MembershipStatus()> status = _seams.membershipStatus;
    if (!status) {
        status = [&membership] { return membership.status(); };
    }
    _vipLines = std::make_unique<VipLinesCoordinator>(
        context.clock(),
        VipLinesCoordinator::Sources{
            .membership = membership,
            .status = std::move(status),
            .tiers = tiers,
            .lockedNode = [this] { return _s.cells.read(appSettingProvider).lockedNode; },
            .unpin =
                [this](QString node) {
                    log().warning(QStringLiteral("[vip] membership is free → unpinning VIP line \"%1\"").arg(node));
                    controller().proxies().clearLockedNode();
                    showStatusMessage(_s.context.localizations().vipPinClearedExpired());
                },
            .refresh = [this] { return refreshForVipLines(); },
            .scope = scope,
        });
    _vipLines->attach();
    detached(membership.refresh());
}

QCoro::Task<void> ApplicationState::refreshForVipLines() {
    AppController* app = _s.context.controller();
    if (!_mounted || app == nullptr || !app->isAttach() || !gatewayHasSession()) {
        co_return;
    }
    log().info(QStringLiteral("[vip] membership and subscription disagree → refresh"));
    _s.context.gateway().invalidateSubscriptionCache();
    auto refreshing = _addSubscribeProfile(SubscribeOptions{.trigger = SubFunnelTrigger::manual, .isRetry = true});
    co_await std::move(refreshing);
}

// ---- the connect speed-up's local addresses --------------------------------------------------

QCoro::Task<QStringList> ApplicationState::_speedupLocalAddresses() {
    co_return warmup_rules::localAddresses(_s.context.networkInterfaces().list(), QString::fromLatin1(TUN_DEVICE_NAME));
}

// ---- the live-support warm-up ----------------------------------------------------------------

QCoro::Task<void> ApplicationState::_maybeWarmCrispCache() {
    if (!_mounted) {
        co_return;
    }
    QPointer<ApplicationState> self(this);
    try {
        Preferences& preferences = _s.context.preferences();
        if (const auto error = preferences.open()) {
            throw std::runtime_error(error->text().toStdString());
        }
        const QString attemptKey = QString::fromLatin1(CRISP_WARM_ATTEMPT_KEY);
        const QString okKey = QString::fromLatin1(CRISP_WARM_OK_KEY);
        const qint64 now = _s.context.clock().nowMs();
        if (!warmup_rules::crispWarmDue(now, preferences.getInt(attemptKey), preferences.getInt(okKey))) {
            co_return;
        }
        preferences.setInt(attemptKey, now);
        auto warming = _seams.warmUpCrispCache ? _seams.warmUpCrispCache() : crispStandIn();
        if (co_await std::move(warming)) {
            preferences.setInt(okKey, now);
        }
    } catch (const std::exception& e) {
        if (self) {
            log().info(QStringLiteral("[Crisp] warmup skipped: ") + warmupErrorText(e));
        }
    }
}

// ---- the TUN suggestion ----------------------------------------------------------------------

void ApplicationState::setEnhancedHint(bool shown) {
    QProperty<bool>& hint = _s.context.global().enhancedHint;
    if (hint.value() != shown) {
        hint = shown;
    }
}

QCoro::Task<void> ApplicationState::_checkEnhancedHint() {
    try {
        ProviderContainer& cells = _s.cells;
        if (!connected() || cells.read(patchClashConfigProvider).tun.enable) {
            _enhancedBaselineAt.reset();
            _enhancedHintDecided = false;
            setEnhancedHint(false);
            co_return;
        }
        const Traffic total = cells.read(totalTrafficProvider);
        const warmup_rules::EnhancedBaseline baseline{
            .at = _enhancedBaselineAt, .up = _enhancedBaselineUp, .down = _enhancedBaselineDown, .decided = _enhancedHintDecided};
        const auto ignoresOf = [this] {
            Preferences& preferences = _s.context.preferences();
            return preferences.open() ? qint64{0} : preferences.getInt(QString::fromLatin1(ENHANCED_HINT_IGNORES_KEY)).value_or(0);
        };
        const warmup_rules::EnhancedHintInputs inputs{
            .shown = _s.context.global().enhancedHint.value(),
            .up = static_cast<qint64>(total.up),
            .down = static_cast<qint64>(total.down),
            .now = _s.context.clock().monotonic(),
            .targetsAllFailed = _heartbeat->connTargetsAllFailed(),
            .ignores = ignoresOf(),
        };
        const warmup_rules::EnhancedHintStep step = warmup_rules::enhancedHintStep(baseline, inputs);
        switch (step.action) {
        case warmup_rules::EnhancedHintAction::none:
            break;
        case warmup_rules::EnhancedHintAction::hide:
            setEnhancedHint(false);
            break;
        case warmup_rules::EnhancedHintAction::decide:
            _enhancedHintDecided = true;
            break;
        case warmup_rules::EnhancedHintAction::show:
            _enhancedHintDecided = true;
            setEnhancedHint(true);
            log().info(QStringLiteral("[enhance-hint] standard mode ~zero traffic after 3 min (%1 B), showing switch hint").arg(step.delta));
            break;
        case warmup_rules::EnhancedHintAction::rebaseline:
            _enhancedBaselineAt = inputs.now;
            _enhancedBaselineUp = inputs.up;
            _enhancedBaselineDown = inputs.down;
            _enhancedHintDecided = false;
            break;
        }
    } catch (...) {
        // The suggestion is a courtesy: a failed check says nothing.
    }
}

// ---- the profile auto-update -----------------------------------------------------------------

void ApplicationState::_autoUpdateProfilesTask() {
    if (!_autoUpdateProfilesTimer) {
        _autoUpdateProfilesTimer = _s.context.clock().createTimer();
        _autoUpdateProfilesTimer->setCallback([this] { detached(runAutoUpdateProfiles()); });
    }
    _autoUpdateProfilesTimer->start(AUTO_UPDATE_PROFILES_INTERVAL);
}

QCoro::Task<void> ApplicationState::runAutoUpdateProfiles() {
    QPointer<ApplicationState> self(this);
    try {
        auto updating = controller().profiles().autoUpdateProfiles();
        co_await std::move(updating);
    } catch (const std::exception&) {
        // Each profile's failure is its own; the chain goes on.
    }
    // The chain ends with the tear-down, which drops the timer.
    if (self && _mounted && _autoUpdateProfilesTimer) {
        _autoUpdateProfilesTask();
    }
}

// ---- connectivity ----------------------------------------------------------------------------

void ApplicationState::_onConnectivityChanged(const ConnectivityReport& report) {
    log().info(QStringLiteral("connectivityChanged ") + warmup_rules::connectivityText(report));
    _noteRegionNetwork(report);
    AppController* app = _s.context.controller();
    if (app != nullptr) {
        detached(app->system().updateLocalIp());
    }
    // Only the client's own adapter coming or going leaves the public address as it was.
    const bool hasVpn = report.contains(Connectivity::vpn);
    if (app != nullptr && hasVpn == _lastConnectivityHadVpn) {
        app->setup().addCheckIp();
    }
    _lastConnectivityHadVpn = hasVpn;
    _maybeAutoConnectOnNetwork(report);
}

void ApplicationState::_maybeAutoConnectOnNetwork(const ConnectivityReport& report) {
    AppController* app = _s.context.controller();
    if (app == nullptr || _s.context.global().isExiting || !app->safeStart().hasPendingAutoConnect()) {
        return;
    }
    if (connected()) {
        app->safeStart().cancelAutoConnectIntent(QStringLiteral("already connected"));
        return;
    }
    if (!_s.cells.read(appSettingProvider).autoRun) {
        app->safeStart().cancelAutoConnectIntent(QStringLiteral("autoRun turned off"));
        return;
    }
    const bool online = std::any_of(report.cbegin(), report.cend(), [](Connectivity kind) { return kind != Connectivity::none; });
    if (online) {
        log().info(QStringLiteral("[auto-connect] network available, retrying auto-connect"));
        detached(retryAutoConnect());
    }
}

QCoro::Task<void> ApplicationState::retryAutoConnect() {
    QPointer<ApplicationState> self(this);
    try {
        auto starting = controller().safeStart().safeStart(StartTrigger::network);
        co_await std::move(starting);
    } catch (const std::exception& e) {
        // The start counts as failedUnexpected; the log keeps why.
        if (self) {
            log().warning(QStringLiteral("[auto-connect] retry failed: ") + warmupErrorText(e));
        }
    }
}
