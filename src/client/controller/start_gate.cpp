/*
 * Decides whether a start may run and keeps what its ending means for later ones. guardedSafeStart
 * ties the steps together: admit sets the in-flight flag, the procedure runs, and release clears
 * the flag whether the procedure returned or threw. The flags are plain members without locking,
 * so every call must come from the same thread.
 */
#include "controller/start_gate.h"

#include <exception>

QString startTriggerLabel(StartTrigger trigger) { return wireNameText(trigger); }

QString startOutcomeName(StartOutcome outcome) { return enumNameText(outcome); }

bool StartOutcomeX::isFailure(StartOutcome outcome) {
    switch (outcome) {
    case StartOutcome::failedCore:
    case StartOutcome::failedSetupConfig:
    case StartOutcome::failedGroupsEmpty:
    case StartOutcome::failedGlobalSync:
    case StartOutcome::failedMixedPort:
    case StartOutcome::failedUnexpected:
        return true;
    default:
        return false;
    }
}

std::optional<StartOutcome> StartGate::admit(StartTrigger trigger, bool exiting) {
    const QString label = startTriggerLabel(trigger);
    if (exiting) {
        log(label + QStringLiteral(": refused, app is exiting"));
        return StartOutcome::refusedExiting;
    }
    if (_inFlight) {
        // A manual request made during a running start leaves no intent behind; it only gets the
        // answer.
        if (isAutomatic(trigger)) {
            noteIntent(QStringLiteral("transaction in flight"));
        }
        log(label + QStringLiteral(": a transaction is already in flight, intent merged (no second updateStatus)"));
        return StartOutcome::alreadyInFlight;
    }
    if (!isAutomatic(trigger) || !_startedThisEpoch) {
        _inFlight = true;
        return std::nullopt;
    }
    log(label + QStringLiteral(": this epoch already started once, refused"));
    return StartOutcome::refusedEpochConsumed;
}

void StartGate::release(StartTrigger trigger, StartOutcome outcome) {
    // Cleared for every outcome, else each later start would be answered alreadyInFlight.
    _inFlight = false;
    switch (outcome) {
    case StartOutcome::started:
        _startedThisEpoch = true;
        _pendingIntent = false;
        break;
    case StartOutcome::alreadyRunning:
    case StartOutcome::refusedAccount:
        _pendingIntent = false;
        break;
    case StartOutcome::deferredNoProfile:
        if (isAutomatic(trigger)) {
            noteIntent(QStringLiteral("profile not ready yet"));
        }
        break;
    // Failures leave the epoch flag alone, so after failedCore in an unconsumed epoch an automatic
    // trigger is admitted again.
    default:
        break;
    }
}

void StartGate::noteIntent(const QString& reason) {
    if (_pendingIntent) {
        return;
    }
    _pendingIntent = true;
    log(QStringLiteral("auto-connect intent recorded (") + reason + QLatin1Char(')'));
}

void StartGate::cancelIntent(const QString& reason) {
    if (!_pendingIntent) {
        return;
    }
    _pendingIntent = false;
    log(QStringLiteral("auto-connect intent cancelled (") + reason + QLatin1Char(')'));
}

void StartGate::invalidate(const QString& reason) {
    ++_epoch;
    _pendingIntent = false;
    // Set although nothing started, because admit tests this flag to refuse automatic triggers. An
    // in-flight start keeps its flag and learns of the change through its staleness check.
    _startedThisEpoch = true;
    log(QStringLiteral("epoch → %1 (%2, automatic blocked)").arg(_epoch).arg(reason));
}

void StartGate::log(const QString& text) const { _log.info(_prefix + text); }

QCoro::Task<StartOutcome> guardedSafeStart(StartGate& gate, std::function<bool()> exiting, StartProcedure procedure,
                                           StartTrigger trigger) {
    if (const auto refusal = gate.admit(trigger, exiting())) {
        co_return *refusal;
    }
    const qint64 admittedEpoch = gate.epoch();
    // Admitted at epoch 3, a start turns stale once invalidate makes it 4. The gate is captured by
    // reference and must outlive the check.
    StalenessCheck stale = [&gate, admittedEpoch, exiting] { return gate.epoch() != admittedEpoch || exiting(); };
    std::exception_ptr failure;
    StartOutcome outcome = StartOutcome::failedUnexpected;
    try {
        outcome = co_await procedure(std::move(stale));
    } catch (...) {
        failure = std::current_exception();
    }
    // The gate is released before rethrowing, so the caller can start again while handling the
    // exception.
    if (failure) {
        gate.release(trigger, StartOutcome::failedUnexpected);
        std::rethrow_exception(failure);
    }
    gate.release(trigger, outcome);
    co_return outcome;
}
