/*
 * Runs the background jobs around the client's boot: probing a guest's nodes, wiring the VIP
 * lines, warming the support page, suggesting TUN, clearing a leftover system proxy, updating
 * profiles and answering network changes. The jobs work on the services handed in at construction
 * and report through shared cells, status texts or the log. A coroutine that uses the object after
 * a wait first copies _alive and checks the copy. The timers and the VIP coordinator belong to the
 * object and go in dispose.
 */
#include "app/boot_warmups.h"

#include <exception>

#include "account/account_usability_guard.h"
#include "account/account_verdict.h"
#include "account/membership_state.h"
#include "app/boot_rules.h"
#include "app/heartbeat.h"
#include "app/subscription_sync.h"
#include "app/warmup_rules.h"
#include "gateway/gateway_events.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "common/dialog_service.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "controller/port_probe.h"
#include "controller/profiles_controller_ext.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "controller/system_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_rules.h"
#include "models/app_settings.h"
#include "models/core_sections.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/hint_ignores.h"
#include "providers/state/core_state_cells.h"
#include "selection/node_tiers.h"
#include "selection/vip_lines.h"
#include "shell/status_manager.h"
#include "storage/preferences.h"
#include "system/proxy.h"

namespace {

// The account scope the node tiers and the VIP lines work in.
std::optional<QString> warmupAccountScope(const GatewayClient& gateway) {
    // Without a session there is no scope; with one, uid 42 gives "vemra:42", so each account has
    // its own.
    if (!gateway.hasSession()) {
        return std::nullopt;
    }
    return QStringLiteral("vemra:") + QString::number(gateway.uid());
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

BootWarmups::BootWarmups(Services services) : _s(std::move(services)) {
    // Both banners speak of the running line: when it stops they go with it, as the checks that
    // would end them at their next turn say.
    _lineStopWatch = _s.cells.watch(isStartProvider, [this] {
        if (connected()) {
            return;
        }
        _enhancedBaselineAt.reset();
        _enhancedHintDecided = false;
        setEnhancedHint(false);
        if (_s.global.dataStuckHint.value()) {
            _s.global.dataStuckHint = false;
        }
    });
}

BootWarmups::~BootWarmups() {
    *_alive = false;
    dispose();
}

// Leaves _alive set, as the object still exists; runAutoUpdateProfiles therefore looks at the
// timer as well before it arms again. A second call finds the handles empty and changes nothing.
void BootWarmups::dispose() {
    _lineStopWatch.reset();
    _autoUpdateProfilesTimer.reset();
    _crispWarmTimer.reset();
    QObject::disconnect(_tierAccountListener);
    _vipLines.reset();
}

bool BootWarmups::connected() const { return _s.cells.read(isStartProvider); }

QString BootWarmups::_localeText(const QString& english, const QString& japanese, const QString& russian,
                                      const QString& chinese) const {
    return locale_rules::chooseCodeText(_s.texts.locale(), english, japanese, russian, chinese);
}

// ---- the guest warm-up -----------------------------------------------------------------------

QCoro::Task<void> BootWarmups::_warmUpGuestNodes() {
    // A copy of the pointer, not of the flag: it keeps the flag readable after the object has been
    // destroyed.
    const std::shared_ptr<bool> alive = _alive;
    ProviderContainer& cells = _s.cells;
    Clock& clock = _s.clock;
    cells.notifier(guestProvisioningProvider).setValue(true);
    cells.notifier(guestProvisionOutcomeProvider).setValue(std::nullopt);
    try {
        // Always the built-in check address: the user's own may be anything.
        const QString testUrl = AppSettingProps::defaultTestUrl();
        const MonoTime deadline = clock.monotonic() + GUEST_WARMUP_DEADLINE;
        bool announced = false;
        bool ready = false;
        // The deadline is looked at only between rounds. A round that begins at 9 s may probe
        // until 15 s, and after a failure the 3 s wait still follows, so the slow message can come
        // near 18 s rather than at 10 s.
        while (*alive && _s.mounted() && clock.monotonic() < deadline) {
            const QStringList candidates = warmup_rules::guestWarmUpCandidates(cells.read(currentGroupsStateProvider).value);
            if (candidates.isEmpty()) {
                // No nodes yet: wait without announcing, so the status message comes once there is
                // something to probe.
                co_await clock.sleepFor(GUEST_WARMUP_EMPTY_WAIT);
                continue;
            }
            if (!announced) {
                announced = true;
                _s.log.info(QStringLiteral("guest warmup: probing %1 nodes, waiting for sync…").arg(candidates.size()));
                _s.showStatus(_localeText(QStringLiteral("Setting up your private line…"),
                                                             QStringLiteral("専用回線を準備しています…"),
                                                             QStringLiteral("Настраиваем вашу линию…"),
                                                             QStringLiteral("正在为你开通专属线路，请稍候…")));
            }
            // Started together; all of them are waited for before deciding.
            std::vector<QCoro::Task<bool>> probes;
            // A QCoro task starts when it is called, so the probes run side by side and a round
            // costs about one probe limit, 6 s, not five. Of 12 candidates the first five are
            // probed.
            for (const QString& node : candidates.mid(0, GUEST_WARMUP_PARALLEL)) {
                probes.push_back(probeGuestNode(node, testUrl));
            }
            for (QCoro::Task<bool>& probe : probes) {
                const bool nodeReady = co_await std::move(probe);
                ready = ready || nodeReady;
            }
            if (!*alive) {
                co_return;
            }
            if (ready) {
                break;
            }
            co_await clock.sleepFor(GUEST_WARMUP_RETRY_WAIT);
        }
        if (!*alive) {
            co_return;
        }
        if (ready) {
            _s.log.info(QStringLiteral("guest warmup: nodes ready"));
            if (_s.mounted()) {
                // The outcome tells of the nodes alone: it stays true when the account refuses
                // starts, and only the message differs.
                cells.notifier(guestProvisionOutcomeProvider).setValue(true);
                // Ready nodes are no ready line while the account refuses every start: say why.
                if (const auto refused = _s.accountUsability.state()) {
                    _s.showStatus(startRefusedText(refused->kind, _s.texts));
                } else {
                    _s.showStatus(_localeText(QStringLiteral("Your line is ready"), QStringLiteral("回線の準備が完了しました"),
                                                  QStringLiteral("Линия готова"), QStringLiteral("专属线路已就绪")));
                }
            }
        } else {
            _s.log.info(QStringLiteral(
                "guest warmup: no ready node within 10s (slow sync/node error?), show hint and lift limit for manual retry"));
            if (_s.mounted()) {
                cells.notifier(guestProvisionOutcomeProvider).setValue(false);
                _s.showStatus(
                    _localeText(QStringLiteral("Setup is slow — tap refresh in the node list or check your network"),
                                QStringLiteral("回線の準備が遅いです。ノード一覧の更新を押すかネットワークをご確認ください"),
                                QStringLiteral("Настройка идёт медленно — нажмите обновить в списке узлов или проверьте сеть"),
                                QStringLiteral("线路开通较慢，请点节点区刷新按钮重试或检查网络")));
            }
        }
    } catch (const std::exception& e) {
        if (*alive) {
            _s.log.warning(QStringLiteral("guest warmup exception: ") + shownFailureText(e));
        }
    }
    // Reached after success, after the deadline and after a caught exception, so the provisioning
    // cell does not stay raised. An exception before the decision leaves the outcome empty.
    if (*alive && _s.mounted()) {
        cells.notifier(guestProvisioningProvider).setValue(false);
    }
}

// Measures one node and stores the delay, a failed one too, through the proxies controller. Node
// and address come by value because the coroutine frame must own them across the wait. An error, a
// time-out and a silent core all end as the same delay of -1.
QCoro::Task<bool> BootWarmups::probeGuestNode(QString node, QString testUrl) {
    const std::shared_ptr<bool> alive = _alive;
    Delay delay = failedWarmUpDelay(node, testUrl);
    try {
        auto probing = withTimeout(_s.clock, _s.core.getDelay(testUrl, node), GUEST_WARMUP_PROBE_LIMIT,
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
    if (!*alive) {
        co_return false;
    }
    _s.controller.proxies().setDelay(delay);
    // An answer of 180 counts as ready; -1 and 0 do not.
    co_return delay.value.value_or(0) > 0;
}

// ---- the VIP lines ---------------------------------------------------------------------------

void BootWarmups::_initVipLines() {
    GatewayClient& gateway = _s.gateway;
    NodeTierStore& tiers = _s.tiers;
    // Holds the gateway, not an account: the session is asked at each call, so a sign-in or
    // account change needs no new wiring.
    auto scope = [&gateway] { return warmupAccountScope(gateway); };
    tiers.setScopeSource(scope);
    // The tiers are the context object, so Qt drops the connection with them, but not with this
    // object; dispose has to cut it through the kept handle.
    _tierAccountListener = QObject::connect(&gateway.events(), &GatewayEvents::accountChanged, &tiers, [&tiers] { tiers.clear(); });
    detached(tiers.restore());

    MembershipState& membership = _s.membership;
    std::function<MembershipStatus()> status = _s.membershipStatus;
    if (!status) {
        status = [&membership] { return membership.status(); };
    }
    // Several of these callbacks use this object, which is why the coordinator is owned here and
    // dropped in dispose. The locked node is read from the settings at each call, so the
    // coordinator sees the current pin.
    _vipLines = std::make_unique<VipLinesCoordinator>(
        _s.clock,
        VipLinesCoordinator::Sources{
            .membership = membership,
            .status = std::move(status),
            .tiers = tiers,
            .lockedNode = [this] { return _s.cells.read(appSettingProvider).lockedNode; },
            .unpin =
                [this](QString node) {
                    _s.log.warning(QStringLiteral("[vip] membership is free → unpinning VIP line \"%1\"").arg(node));
                    _s.controller.proxies().clearLockedNode();
                    _s.showStatus(_s.texts.vipPinClearedExpired());
                },
            .refresh = [this] { return refreshForVipLines(); },
            .scope = scope,
        });
    _vipLines->attach();
    detached(membership.refresh());
}

QCoro::Task<void> BootWarmups::refreshForVipLines() {
    if (!_s.mounted() || !_s.controller.isAttach() || !_s.gateway.hasSession()) {
        co_return;
    }
    _s.log.info(QStringLiteral("[vip] membership and subscription disagree → refresh"));
    // Cleared before the refresh, so that the refresh is not served the cached subscription that
    // disagrees.
    _s.gateway.invalidateSubscriptionCache();
    auto refreshing = _s.refreshSubscription();
    co_await std::move(refreshing);
}

// ---- the live-support warm-up ----------------------------------------------------------------

void BootWarmups::armCrispWarmUp() {
    _crispWarmTimer = _s.clock.singleShot(CRISP_WARM_DELAY, [this] { detached(_maybeWarmCrispCache()); });
}

QCoro::Task<void> BootWarmups::_maybeWarmCrispCache() {
    if (!_s.mounted()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    try {
        Preferences& preferences = _s.preferences;
        // open gives an error or nothing; throwing it sends a broken store to the same skip log as
        // a failed warm-up.
        if (const auto error = preferences.open()) {
            throw std::runtime_error(error->text().toStdString());
        }
        const QString attemptKey = QString::fromLatin1(CRISP_WARM_ATTEMPT_KEY);
        const QString okKey = QString::fromLatin1(CRISP_WARM_OK_KEY);
        const qint64 now = _s.clock.nowMs();
        if (!warmup_rules::crispWarmDue(now, preferences.getInt(attemptKey), preferences.getInt(okKey))) {
            co_return;
        }
        // Marked before the wait, so an attempt that fails or is cut off still counts when the
        // next one asks whether it is due.
        preferences.setInt(attemptKey, now);
        auto warming = _s.warmUpCrispCache ? _s.warmUpCrispCache() : crispStandIn();
        if (co_await std::move(warming)) {
            // Written through the local reference, not the object, so no _alive check stands here.
            // The success carries the time the attempt began.
            preferences.setInt(okKey, now);
        }
    } catch (const std::exception& e) {
        if (*alive) {
            _s.log.info(QStringLiteral("[Crisp] warmup skipped: ") + shownFailureText(e));
        }
    }
}

// ---- the TUN suggestion ----------------------------------------------------------------------

void BootWarmups::setEnhancedHint(bool shown) {
    QProperty<bool>& hint = _s.global.enhancedHint;
    if (hint.value() != shown) {
        hint = shown;
    }
}

// Holds no co_await, so it runs from start to end in one go and needs no _alive check.
QCoro::Task<void> BootWarmups::_checkEnhancedHint() {
    try {
        ProviderContainer& cells = _s.cells;
        // With the line down or TUN already on, the measurement is void: the next standard
        // connection starts with a new baseline and a fresh decision.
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
            Preferences& preferences = _s.preferences;
            // open answers with an error when it fails, so the first branch is the failure: an
            // unreadable store counts as no dismissals.
            return preferences.open() ? qint64{0} : preferences.getInt(QString::fromLatin1(hint_ignores::ENHANCED_KEY)).value_or(0);
        };
        const warmup_rules::EnhancedHintInputs inputs{
            .shown = _s.global.enhancedHint.value(),
            .up = static_cast<qint64>(total.up),
            .down = static_cast<qint64>(total.down),
            .now = _s.clock.monotonic(),
            .targetsAllFailed = _s.heartbeat.connTargetsAllFailed(),
            .ignores = ignoresOf(),
        };
        // The rules only choose the step; its effects are applied here. Deciding without showing
        // settles the matter for this baseline, hiding leaves baseline and decision alone, and a
        // new baseline takes its time and counters from the same inputs the rules saw and opens
        // the decision again.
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
            _s.log.info(QStringLiteral("[enhance-hint] standard mode ~zero traffic after 3 min (%1 B), showing switch hint").arg(step.delta));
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

// ---- the start-up clean-up ------------------------------------------------------------------

QCoro::Task<void> BootWarmups::_cleanupStaleSystemProxy() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        SystemProxySettings* settings = _s.systemProxy;
        if (settings == nullptr) {
            co_return;
        }
        auto reading = settings->read();
        const SystemProxyReading current = co_await std::move(reading);
        if (!*alive) {
            co_return;
        }
        const std::optional<int> port = boot_rules::staleProxyPort(current);
        if (!port) {
            co_return;
        }
        // A number beyond the port range names no listener: nobody can be there.
        bool listening = false;
        if (*port <= 65535) {
            auto probing = port_probe::probePortListening(_s.clock, *port);
            listening = co_await std::move(probing);
            if (!*alive) {
                co_return;
            }
        }
        // A listener means a running program still serves the port, so the setting may be in use.
        // The line's state is read after both waits, because a connection started meanwhile may
        // have set this very proxy, and clearing it would take that away.
        if (listening || _s.cells.read(isStartProvider)) {
            co_return;
        }
        _s.log.info(QStringLiteral("[boot-cleanup] stale system proxy 127.0.0.1:%1 (nobody listening), clearing").arg(*port));
        // A local of the coroutine, so the channel lives in its frame until the stop has finished.
        proxy::Proxy channel(*settings, _s.log);
        auto stopping = channel.stopProxy();
        co_await std::move(stopping);
    } catch (const std::exception& e) {
        if (*alive) {
            _s.log.info(QStringLiteral("[boot-cleanup] check failed (ignored): ") + shownFailureText(e));
        }
    }
}

// ---- the profile auto-update -----------------------------------------------------------------

void BootWarmups::_autoUpdateProfilesTask() {
    if (!_autoUpdateProfilesTimer) {
        _autoUpdateProfilesTimer = _s.clock.createTimer();
        _autoUpdateProfilesTimer->setCallback([this] { detached(runAutoUpdateProfiles()); });
    }
    // As the chain re-arms after a run has ended, its runs do not overlap: with an interval of 20
    // minutes, a run of 2 minutes puts the next one 22 minutes after its own start.
    _autoUpdateProfilesTimer->start(AUTO_UPDATE_PROFILES_INTERVAL);
}

QCoro::Task<void> BootWarmups::runAutoUpdateProfiles() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        auto updating = _s.controller.profiles().autoUpdateProfiles();
        co_await std::move(updating);
    } catch (const std::exception&) {
        // Each profile's failure is its own; the chain goes on.
    }
    // The chain ends with the tear-down, which drops the timer.
    if (*alive && _s.mounted() && _autoUpdateProfilesTimer) {
        // Without the timer test above, this call would make a new timer after dispose.
        _autoUpdateProfilesTask();
    }
}

// ---- connectivity ----------------------------------------------------------------------------

void BootWarmups::_onConnectivityChanged(const ConnectivityReport& report) {
    _s.log.info(QStringLiteral("connectivityChanged ") + warmup_rules::connectivityText(report));
    _s.noteNetwork(report);
    AppController& app = _s.controller;
    detached(app.system().updateLocalIp());
    // Only the client's own adapter coming or going leaves the public address as it was.
    const bool hasVpn = report.contains(Connectivity::vpn);
    // Compares with the report before. A first report without vpn checks the address, the next one
    // with vpn does not, a third that still has vpn checks again. The flag starts false, so a
    // first report with vpn counts as the adapter coming.
    if (hasVpn == _lastConnectivityHadVpn) {
        app.setup().addCheckIp();
    }
    _lastConnectivityHadVpn = hasVpn;
    _maybeAutoConnectOnNetwork(report);
}

void BootWarmups::_maybeAutoConnectOnNetwork(const ConnectivityReport& report) {
    SafeStartControllerExt& safeStart = _s.controller.safeStart();
    // A pending intent is cancelled below in two cases, a line already up or autoRun turned off;
    // being offline leaves it pending for the next report.
    if (_s.global.isExiting || !safeStart.hasPendingAutoConnect()) {
        return;
    }
    if (connected()) {
        safeStart.cancelAutoConnectIntent(QStringLiteral("already connected"));
        return;
    }
    if (!_s.cells.read(appSettingProvider).autoRun) {
        safeStart.cancelAutoConnectIntent(QStringLiteral("autoRun turned off"));
        return;
    }
    // An empty report gives false, the same as one holding only none; a vpn entry alone counts as
    // online.
    const bool online = std::any_of(report.cbegin(), report.cend(), [](Connectivity kind) { return kind != Connectivity::none; });
    if (online) {
        _s.log.info(QStringLiteral("[auto-connect] network available, retrying auto-connect"));
        detached(retryAutoConnect());
    }
}

QCoro::Task<void> BootWarmups::retryAutoConnect() {
    const std::shared_ptr<bool> alive = _alive;
    try {
        auto starting = _s.controller.safeStart().safeStart(StartTrigger::network);
        co_await std::move(starting);
    } catch (const std::exception& e) {
        // The start counts as failedUnexpected; the log keeps why.
        if (*alive) {
            _s.log.warning(QStringLiteral("[auto-connect] retry failed: ") + shownFailureText(e));
        }
    }
}
