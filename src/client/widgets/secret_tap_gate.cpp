/*
 * Counts taps up to a prompt, then turns the prompt's answer into the unlocked signal or a haptic
 * knock. tap() opens the prompt, and submit() and dismiss() both end in answer(), which closes it.
 * SecretTapGates builds gates that share one clock and haptics.
 */
#include "widgets/secret_tap_gate.h"

#include "common/clock.h"
#include "platform/haptics.h"
#include "widgets/kit_rules.h"

SecretTapGate::SecretTapGate(Clock& clock, Haptics& haptics, QString expectedDigest, QObject* parent)
    : QObject(parent), _clock(clock), _haptics(haptics), _expectedDigest(std::move(expectedDigest)) {}

// Defined here because the header only forward-declares Timer, which the unique_ptr needs complete
// to delete.
SecretTapGate::~SecretTapGate() = default;

void SecretTapGate::setExpectedDigest(const QString& digest) {
    if (_expectedDigest == digest) {
        return;
    }
    _expectedDigest = digest;
    emit expectedDigestChanged();
}

void SecretTapGate::setCount(int count) {
    if (_count == count) {
        return;
    }
    _count = count;
    emit countChanged();
}

void SecretTapGate::tap() {
    if (_prompting || _detached) {
        return;
    }
    // Drops the previous tap's timer, which would otherwise zero the count in mid-series.
    _reset.reset();
    setCount(_count + 1);
    if (_count < REQUIRED_TAPS) {
        // The window runs from the last tap.
        _reset = _clock.singleShot(WINDOW, [this] { setCount(0); });
        return;
    }
    // The seventh tap starts no timer: the count goes back to 0 and the prompt opens.
    setCount(0);
    _prompting = true;
    emit promptingChanged();
}

void SecretTapGate::submit(const QString& code) { answer(KitRules::secretMatches(code, _expectedDigest)); }

void SecretTapGate::dismiss() { answer(false); }

void SecretTapGate::answer(bool right) {
    if (!_prompting) {
        return;  // the prompt closing after an answer
    }
    // Cleared before the signals, so a dismiss() caused by the closing prompt returns early and
    // does not knock.
    _prompting = false;
    emit promptingChanged();
    if (_detached) {
        return;
    }
    if (right) {
        emit unlocked();
    } else {
        _haptics.heavyImpact();
    }
}

void SecretTapGate::detach() {
    _detached = true;
    _reset.reset();
}

SecretTapGates::SecretTapGates(Clock& clock, Haptics& haptics, QString expectedDigest, QObject* parent)
    : QObject(parent), _clock(clock), _haptics(haptics), _expectedDigest(std::move(expectedDigest)) {}

SecretTapGate* SecretTapGates::create(QObject* owner) {
    // The owner becomes the QObject parent, which deletes the gate with it.
    return new SecretTapGate(_clock, _haptics, _expectedDigest, owner);
}
