#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

#include "storage/preferences.h"

class Clock;

// The outcome of the guard, in this order.
enum class PrefsStoreState {
    healthy,   // the store opened
    repaired,  // a corrupt file was set aside and the store then opened
    unusable,  // the store still does not open
};

QString prefsStoreStateText(PrefsStoreState state);  // "PrefsStoreState.healthy"

struct PrefsGuardResult {
    PrefsStoreState state = PrefsStoreState::healthy;
    QString detail;                     // "" when healthy, else what failed
    std::optional<QString> backupPath;  // where the corrupt file went, when it was moved
};

// Runs before anything else opens the preferences: a store file that can no longer be read is
// set aside (renamed to "<file>.corrupt-<local time stamp>", deleted when the rename fails) so
// the client starts with an empty store instead of failing. Never fails; every failure is in
// the answer.
class PrefsGuard {
public:
    // The store file's path, or why it cannot be found.
    using Locate = std::function<std::pair<std::optional<QString>, std::optional<StoreError>>()>;

    PrefsGuard(Preferences& preferences, Locate locate, Clock& clock);

    PrefsGuardResult ensureUsable();

    // Moves `file` aside when its bytes are not readable: (backup path, quarantined). A file
    // that cannot be read or removed at all is an error.
    struct Quarantine {
        std::optional<QString> backupPath;
        bool quarantined = false;
        std::optional<StoreError> error;
    };
    Quarantine quarantineIfCorrupt(const QString& file);

    // No bytes, strict UTF-8 text that is blank or any JSON value: readable.
    static bool isStoreReadable(const QByteArray& bytes);
    // The short form of a failure for the guard's detail.
    static QString _brief(const StoreError& error);

private:
    Preferences& _preferences;
    Locate _locate;
    Clock& _clock;
};
