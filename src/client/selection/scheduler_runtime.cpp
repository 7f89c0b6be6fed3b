/*
 * Decides whether the core gets a policy's exclusions or has its scheduler state cleared, and
 * reports the outcome as receipts. A refresh passes the current inputs to update; start compares
 * them with the last ones, drives the installer and leaves complete to publish the outcome once
 * the core has answered. recordReceipt waits for that same outcome and hands the matching receipt
 * to the outbox. The update generation ties these steps together: each new run or core
 * invalidation raises it, and a completion carrying an older number ends as superseded without
 * touching the state.
 */
#include "selection/scheduler_runtime.h"

#include <QtCore/QRegularExpression>

#include "common/async/detached.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "common/secure_random.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_receipt_outbox.h"
#include "selection/scheduler_selection.h"
#include "selection/scheduler_session.h"

namespace {

const QRegularExpression RUNTIME_REASON(QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]{0,63}")));
const QRegularExpression RUNTIME_DELIVERY(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));

SchedulerInstallResult runtimeFailure(const char* code) { return {false, QString::fromLatin1(code), std::nullopt, std::nullopt}; }

Json runtimeText(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

// Pairs each scope key with the value at the same index, so that a change in any scope value
// changes the binding key.
Json scopeObject(const SchedulerPolicyState& policy) {
    Json scope = Json::object();
    for (std::size_t i = 0; i < SchedulerPolicyState::SCOPE_KEYS.size(); ++i) {
        scope[SchedulerPolicyState::SCOPE_KEYS[i]] = policy.scope()[i];
    }
    return scope;
}

// Gives an answer known at once the same type as a running installation, so callers of start need
// not tell them apart.
SharedResult<SchedulerInstallResult> settled(SchedulerInstallResult result) {
    SharedResult<SchedulerInstallResult> done;
    done.complete(std::move(result));
    return done;
}

// Wraps a shared result in a task of its own, so that several callers can wait for one
// installation. The parameter is a copy held by the coroutine.
QCoro::Task<SchedulerInstallResult> awaitShared(SharedResult<SchedulerInstallResult> result) { co_return co_await result; }

}  // namespace

// ---- SchedulerRuntime ----------------------------------------------------------------------

SchedulerRuntime::SchedulerRuntime(Clock& clock, SecureRandom& random, SchedulerCoreInstaller::Invoke invoke,
                                   StatusChanged statusChanged)
    : _clock(clock), _random(random), _installer(std::move(invoke)), _statusChanged(std::move(statusChanged)) {}

// Suspended completions and the policy timer's callback hold their own reference to this flag and
// test it before they touch the object.
SchedulerRuntime::~SchedulerRuntime() { *_alive = false; }

// The new status is stored before the hook runs, so the hook reads it; setting the same status
// again calls nothing.
void SchedulerRuntime::setStatus(const QString& status) {
    if (status == _status) {
        return;
    }
    _status = status;
    if (_statusChanged) {
        _statusChanged();
    }
}

// Yields 32 lowercase hex digits, the form the receipt outbox demands of a core context.
QString SchedulerRuntime::drawContext() { return QString::fromLatin1(_random.bytes(16).toHex()); }

// Forgets what is in force, after which ruleForProxy has no answer. The keys and the last result
// are left alone, since start calls this with a new update key already set.
void SchedulerRuntime::clearInstalled() {
    _installedPolicy.reset();
    _installedRevision = 0;
    _installedSnapshotId.reset();
    _installedRules.clear();
    _coreGeneration.reset();
}

QCoro::Task<SchedulerInstallResult> SchedulerRuntime::update(std::optional<QString> configSha256, QString context,
                                                            std::optional<SchedulerIdentityManifest> manifest,
                                                            std::shared_ptr<SchedulerPolicyState> policy) {
    // start runs before the task is returned, so the status and the binding context already
    // reflect this call when the caller gets it.
    return awaitShared(start(Inputs{std::move(configSha256), std::move(context), std::move(manifest), std::move(policy)}));
}

SharedResult<SchedulerInstallResult> SchedulerRuntime::start(Inputs inputs) {
    if (!_coreReady) {
        return settled(runtimeFailure("core_unconfirmed"));
    }
    // The last known digest serves only for clearing, as installing requires a digest among the
    // inputs themselves.
    const std::optional<QString> digest = inputs.configSha256 ? inputs.configSha256 : _lastConfigDigest;
    SchedulerPolicyState* const policy = inputs.policy.get();
    const std::optional<SchedulerPolicyStatus> reading = policy ? std::optional(policy->status()) : std::nullopt;
    const std::optional<qint64> policyExpiry = policy ? policy->coreExpiresAtMs() : std::nullopt;
    const bool wanted = inputs.configSha256 && inputs.manifest && reading == SchedulerPolicyStatus::active && policyExpiry;
    const qint64 revision = wanted ? policy->revision() : 0;
    const std::optional<qint64> coreExpiry = wanted ? policyExpiry : std::nullopt;

    // Names what the installation is bound to. Revision and expiry are left out, so a policy that
    // only moves to a new revision can keep its binding context.
    const std::string bindingKey =
        Json::array({inputs.context.toStdString(), runtimeText(inputs.configSha256),
                     inputs.manifest ? Json(inputs.manifest->manifestSha256.toStdString()) : Json(),
                     policy ? scopeObject(*policy) : Json(), wanted})
            .dump();
    // Adds revision, expiry and policy status, so any change in these starts a new run even under
    // the same binding.
    const std::string updateKey =
        Json::array({bindingKey, revision, coreExpiry ? Json(*coreExpiry) : Json(),
                     reading ? Json(enumName(*reading)) : Json()})
            .dump();
    // The shared result may still be pending; the caller then waits for the running installation
    // instead of starting a second one.
    if (_updateKey == updateKey && _lastResult) {
        return *_lastResult;
    }

    _updateKey = updateKey;
    // From here on, a completion of an earlier run finds a different generation and changes
    // nothing. The old rules go at once, so no proxy rule is given out while the new installation
    // runs.
    const qint64 generation = ++_updateGeneration;
    _policyTimer.reset();
    clearInstalled();

    // Going from revision 4 to 5 in the same binding keeps the context, but a changed expiry at an
    // unchanged revision 5 draws a new one. After invalidateCore the binding key is empty, so the
    // first run draws one in any case.
    if (_bindingKey != bindingKey || (revision == _lastRevision && coreExpiry != _lastCoreExpiry)) {
        // Whatever the core is still doing for the old binding is of no use any more.
        _installer.invalidate();
        _bindingContext = drawContext();
        _bindingKey = bindingKey;
    }
    _lastRevision = revision;
    _lastCoreExpiry = coreExpiry;
    if (inputs.configSha256) {
        _lastConfigDigest = inputs.configSha256;
    }

    if (!digest) {
        // The update key is already the new one, so a result kept from the previous run would
        // wrongly answer the next identical call.
        _lastResult.reset();
        setStatus(QStringLiteral("config_unconfirmed"));
        return settled(runtimeFailure("config_unconfirmed"));
    }

    QHash<QString, SchedulerNodeRule> rules;
    QStringList blocked;
    if (wanted) {
        // All bindings are checked before any rule is collected: one route the policy does not
        // cover refuses the whole installation. The key is reset so that the same inputs are tried
        // again.
        for (const SchedulerProxyBinding& binding : inputs.manifest->bindings) {
            if (!policy->coversRouteBinding(binding.identity.nodeId, binding.identity.routeId)) {
                _updateKey.reset();
                _lastResult.reset();
                setStatus(QStringLiteral("route_identity_incomplete"));
                return settled(runtimeFailure("route_identity_incomplete"));
            }
        }
        for (const SchedulerProxyBinding& binding : inputs.manifest->bindings) {
            // Only hard exclusions go to the core. Every rule found is kept, and complete
            // publishes the set once the installation has succeeded.
            if (auto rule = policy->ruleForProxy(binding.identity.nodeId, binding.identity.routeId)) {
                if (rule->hardExclude) {
                    blocked << binding.proxy;
                }
                rules.insert(binding.proxy, std::move(*rule));
            }
        }
        // At the end of the policy's life the same inputs find it expired and clear the core.
        _policyTimer = _clock.createTimer();
        // The callback keeps copies of the inputs, and start reads the policy's status anew. The
        // timer is dropped on every new run, so one timer at most is pending.
        _policyTimer->setCallback([this, alive = _alive, inputs] {
            if (*alive) {
                detached(update(inputs.configSha256, inputs.context, inputs.manifest, inputs.policy));
            }
        });
        _policyTimer->start(std::chrono::milliseconds{policy->remainingMilliseconds()});
    }

    setStatus(wanted ? QStringLiteral("installing") : QStringLiteral("clearing"));
    // The epoch is read after the invalidation above, so the operation belongs to the current one.
    // The expiry is set whenever installing is wanted, and the context is set and reset together
    // with the binding key.
    QCoro::Task<SchedulerInstallResult> installing =
        wanted ? _installer.install(blocked, *digest, *_bindingContext, *coreExpiry, _installer.epoch(), revision)
               : _installer.bindContext(*digest, *_bindingContext, _installer.epoch());
    SharedResult<SchedulerInstallResult> result;
    // Stored before the completion starts, so an identical update arriving in the meantime shares
    // this result.
    _lastResult = result;
    detached(complete(std::move(installing), result, generation, wanted, inputs.policy, revision, coreExpiry,
                      std::move(rules)));
    return result;
}

QCoro::Task<void> SchedulerRuntime::complete(QCoro::Task<SchedulerInstallResult> installing,
                                             SharedResult<SchedulerInstallResult> result, qint64 generation,
                                             bool wanted, std::shared_ptr<SchedulerPolicyState> policy,
                                             qint64 revision, std::optional<qint64> coreExpiry,
                                             QHash<QString, SchedulerNodeRule> rules) {
    // The flag is copied before the wait because the runtime may be gone afterwards; it is then
    // tested first, ahead of any member.
    const auto alive = _alive;
    SchedulerInstallResult outcome = co_await std::move(installing);
    if (!*alive || generation != _updateGeneration) {
        result.complete(runtimeFailure("superseded"));
        co_return;
    }
    if (outcome.ok && wanted) {
        // The policy may have expired or changed while the core was working. The rules count as
        // installed only if status, revision and expiry are still those the installation was made
        // for.
        const bool current = policy->status() == SchedulerPolicyStatus::active && policy->revision() == revision &&
                             policy->coreExpiresAtMs() == coreExpiry;
        if (current) {
            _installedPolicy = policy;
            _installedRevision = revision;
            _installedSnapshotId = policy->snapshotId();
            _installedRules = std::move(rules);
            _coreGeneration = outcome.generation;
            setStatus(QStringLiteral("installed"));
        } else {
            // Without the key the next update runs again even for the same inputs, instead of
            // returning this failure.
            _updateKey.reset();
            outcome = runtimeFailure("policy_expired");
            setStatus(outcome.code);
        }
    } else {
        // Reached after a clear, and after an installation that failed. A failure leaves no core
        // generation, so nothing later can claim to match it.
        _coreGeneration = outcome.ok ? outcome.generation : std::nullopt;
        if (outcome.ok) {
            setStatus(QStringLiteral("cleared"));
        } else {
            _updateKey.reset();
            // A superseded operation changes nothing.
            if (outcome.code != QLatin1String("superseded")) {
                setStatus(outcome.code);
            }
        }
    }
    // Completed last, because the waiting recordReceipt compares the result with the status and
    // core generation set above.
    result.complete(std::move(outcome));
}

// Compares with the live policy on each call, so a rule stops applying as soon as the policy
// changes, without waiting for the timer. An empty answer can also mean that the installed policy
// has no rule for this proxy.
std::optional<SchedulerNodeRule> SchedulerRuntime::ruleForProxy(const QString& proxy) {
    if (_status != QLatin1String("installed") || !_installedPolicy) {
        return std::nullopt;
    }
    if (_installedPolicy->status() != SchedulerPolicyStatus::active || _installedPolicy->revision() != _installedRevision ||
        _installedPolicy->snapshotId() != _installedSnapshotId) {
        return std::nullopt;
    }
    const auto found = _installedRules.constFind(proxy);
    return found == _installedRules.cend() ? std::nullopt : std::optional(*found);
}

// Blocks further updates until coreReady and raises the generation, so a running installation ends
// as superseded. The status comes last, so its hook finds everything already reset.
void SchedulerRuntime::invalidateCore() {
    _coreReady = false;
    _policyTimer.reset();
    _installer.invalidate();
    ++_updateGeneration;
    _lastResult.reset();
    _updateKey.reset();
    _bindingKey.reset();
    _bindingContext.reset();
    _lastConfigDigest.reset();
    _lastRevision = 0;
    _lastCoreExpiry.reset();
    clearInstalled();
    setStatus(QStringLiteral("core_unconfirmed"));
}

// Starts nothing and leaves the status as it is; the ready hook calls for a refresh right after
// this.
void SchedulerRuntime::coreReady() {
    _coreReady = true;
    _updateKey.reset();
}

// ---- SchedulerRuntimeBinding ---------------------------------------------------------------

SchedulerRuntimeBinding::SchedulerRuntimeBinding(Services services) : _s(std::move(services)) {}

SchedulerRuntimeBinding::~SchedulerRuntimeBinding() { *_alive = false; }

// Passes the current session state to the runtime. Once a policy has been seen, later refreshes go
// through even without one, and this is how a withdrawn policy gets cleared from the core.
void SchedulerRuntimeBinding::refreshSchedulerRuntime() {
    const QString context = _s.session.context();
    if (_lastContext != context) {
        _lastContext = context;
        // The hint spoke for another network or account.
        _s.hint.clear();
        _s.selection.changed();
    }
    if (_s.session.currentPolicy()) {
        _engaged = true;
    }
    if (!_engaged) {
        return;
    }
    if (_s.installCoreHooks) {
        _s.installCoreHooks([runtime = &_s.runtime] { runtime->invalidateCore(); },
                            [this, alive = _alive] {
                                if (*alive) {
                                    // The order matters: before coreReady, the refresh would only
                                    // be answered with core_unconfirmed.
                                    _s.runtime.coreReady();
                                    refreshSchedulerRuntime();
                                }
                            });
    }
    // A delivery accepted under another context gets no receipt from this update.
    const std::optional<QString> deliveryId = _pendingContext == context ? _pendingDelivery : std::nullopt;
    const std::optional<QString> digest = _s.identity.configSha256();
    auto updating = _s.runtime.update(digest, context, _s.identity.manifest(), _s.session.sharedCurrentPolicy());
    detached(recordReceipt(std::move(updating), context, deliveryId, digest));
}

QCoro::Task<void> SchedulerRuntimeBinding::recordReceipt(QCoro::Task<SchedulerInstallResult> updating, QString context,
                                                          std::optional<QString> deliveryId,
                                                          std::optional<QString> configSha256) {
    const auto alive = _alive;
    const SchedulerInstallResult result = co_await std::move(updating);
    // The world may have moved on during the wait: no receipt is written for another context, a
    // newer delivery or a superseded run. The flag is tested first, as the other tests read
    // members.
    if (!*alive || !deliveryId || _s.session.context() != context || _pendingDelivery != deliveryId ||
        result.code == QLatin1String("superseded")) {
        co_return;
    }
    const QString& status = _s.runtime.status();
    const bool settledStatus = status == QLatin1String("installed") || status == QLatin1String("cleared");
    // A success is reported only while it still describes the runtime: same digest, generation and
    // context, and a settled status. Failures skip these tests and are reported as they are.
    if (result.ok) {
        const std::optional<QString> expectedContext =
            _s.runtime.coreGeneration() ? _s.runtime.bindingContext() : std::nullopt;
        if (_s.identity.configSha256() != configSha256 || result.generation != _s.runtime.coreGeneration() ||
            result.context != expectedContext || !settledStatus) {
            co_return;
        }
    }
    // A failure with code route_identity_incomplete becomes "rejected" with that code as its
    // reason; a success becomes "applied" or "cleared" by the status. The pending delivery stays
    // set, so later refreshes may repeat a receipt, which the outbox recognises by its key.
    const QString stage = !result.ok                                ? QStringLiteral("rejected")
                          : status == QLatin1String("installed") ? QStringLiteral("applied")
                                                                   : QStringLiteral("cleared");
    // The outbox refuses a receipt whose reason breaks this pattern, so a code such as "Core
    // failed" is sent as "unknown".
    const QString reason = RUNTIME_REASON.match(result.code).hasMatch() ? result.code : QStringLiteral("unknown");
    auto adding = addReceipt(*deliveryId, stage, configSha256, result.generation, result.context, reason);
    co_await std::move(adding);
}

QCoro::Task<void> SchedulerRuntimeBinding::addReceipt(QString deliveryId, QString stage,
                                                       std::optional<QString> configSha256,
                                                       std::optional<qint64> coreGeneration,
                                                       std::optional<QString> coreContext,
                                                       std::optional<QString> reason) {
    // The log outlives the binding's waits: it is the application's.
    LogSink& log = _s.log;
    // A storage failure costs the receipt but not the caller, and ends in a warning. WaitEnded is
    // passed on, as it is no storage failure.
    try {
        auto adding = _s.outbox.add(std::move(deliveryId), std::move(stage),
                                    SchedulerReceiptDetails{std::move(configSha256), coreGeneration,
                                                            std::move(coreContext), std::move(reason)});
        if (!co_await std::move(adding)) {
            log.warning(QStringLiteral("scheduler receipt queue full or rejected"));
        }
    } catch (const WaitEnded&) {
        throw;
    } catch (...) {
        log.warning(QStringLiteral("scheduler receipt storage unavailable"));
    }
}

// A reply without a well-formed id clears the pending delivery, so the previous one gets no more
// receipts from updates.
QCoro::Task<void> SchedulerRuntimeBinding::acceptSchedulerReceiptDelivery(Json data) {
    std::optional<QString> deliveryId;
    const auto block = data.is_object() ? data.find("scheduler_v2") : data.end();
    if (block != data.end() && block->is_object()) {
        const auto id = block->find("delivery_id");
        if (id != block->end() && id->is_string()) {
            const QString text = QString::fromStdString(id->get<std::string>());
            if (RUNTIME_DELIVERY.match(text).hasMatch()) {
                deliveryId = text;
            }
        }
    }
    // Both are set before the wait below, so a refresh during it already works with the new
    // delivery and its context.
    _pendingDelivery = deliveryId;
    _pendingContext = _s.session.context();
    if (deliveryId) {
        auto adding = addReceipt(*deliveryId, QStringLiteral("received"), std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt);
        co_await std::move(adding);
    }
}
