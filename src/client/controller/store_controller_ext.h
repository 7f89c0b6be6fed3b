#pragma once

#include <qcoro/qcorotask.h>

class AppPath;
class ClientExit;
class CoreController;
class Database;
class Debouncer;
class LogSink;
class Preferences;
class ProviderContainer;

// The controller's store operations: the debounced save of the application configuration and
// the wipe of every local datum. On the event loop.
class StoreControllerExt {
public:
    struct Services {
        ProviderContainer& state;
        Preferences& preferences;
        Database& database;
        CoreController& core;
        AppPath& paths;
        Debouncer& debouncer;
        LogSink& log;
    };
    // `exit` ends the wipe.
    StoreControllerExt(Services services, ClientExit& exit);

    // Saves the current configuration once 600 ms passed without another call; nothing once a
    // clear has begun.
    void savePreferencesDebounce();
    // Clears the preferences, closes and deletes the database, has the core delete every entry
    // of the profiles folder one after the other, clears the preferences again and exits. The
    // first failure stops the sequence and reaches the caller. It first drops a pending save,
    // and no configuration is saved by this process after it began, failed or not: the data
    // in memory would otherwise come back on the next change.
    QCoro::Task<void> handleClear();

private:
    QCoro::Task<void> savePreferences();

    Services _s;
    ClientExit& _exit;
    bool _cleared = false;
};
