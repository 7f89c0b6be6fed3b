#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

class LogSink;
class SecureStore;
struct Config;

// Why a file could not be opened or handled. `malformedInput` marks bytes that are not strict
// UTF-8 or not JSON; `offset` is the byte where that was found.
struct StoreError {
    QString typeName;
    QString message;
    std::optional<qint64> offset;
    bool malformedInput = false;

    // "TypeName: message[ at offset]"
    QString text() const;
};

// The type name of a StoreError raised by the file system.
inline constexpr auto FILE_SYSTEM_ERROR = "FileSystemError";

// The client's preferences: one JSON object in one file of the support folder, shared by every
// subsystem. Each entry is a preference key behind the prefix "plimmer."; entries without the
// prefix are not seen by the getters and are written back as they were.
//
// The file is read at the first successful open(); from then on the in-memory copy is the
// truth, and every change rewrites the whole file from it (replaced atomically, entry order
// kept). A failed open() is not remembered: the next one reads the file again. An absent or
// empty file, and a file whose JSON value is not an object, open as an empty store; bytes that
// are not strict UTF-8 or not JSON make open() fail.
//
// Without an open store the getters answer none and the changes do nothing and answer false.
// A change answers false when the file could not be written; memory keeps the change.
//
// Everything runs on the event loop except the secure-store steps of the configuration.
class Preferences {
public:
    // Every preference key of the client is stored behind it.
    static constexpr auto KEY_PREFIX = "plimmer.";
    // The secure-store key of the WebDAV password.
    static constexpr auto DAV_PASSWORD_KEY = "config.davProps.password";
    // The secure-store key of the server the password was saved for (DAVProps::server()).
    static constexpr auto DAV_SERVER_KEY = "config.davProps.server";
    // The current layout of the stored data.
    static constexpr int CURRENT_VERSION = 1;

    Preferences(QString filePath, SecureStore& secureStore, LogSink& log);

    // Opens the store (reads the file the first time only). None on success.
    std::optional<StoreError> open();
    // True once the store has opened.
    bool isInit() const { return _open; }
    const QString& filePath() const { return _filePath; }

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    bool containsKey(const QString& key) const;

    bool setString(const QString& key, const QString& value);
    bool setInt(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setBool(const QString& key, bool value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    // Removes every preference of every subsystem; foreign entries stay.
    bool clearPreferences();

    // The stored configuration as a JSON object with the WebDAV password put back from the
    // secure store, only while the settings name the server it was saved for (a password kept
    // before servers were recorded is put back as well); none without a store or entry, or when
    // the text is no JSON object.
    QCoro::Task<std::optional<Json>> getConfigMap();
    // Stores `config` under "config", its WebDAV password and the server it is for in the
    // secure store (an empty password removes both). True when the store has written it; false
    // without a store.
    QCoro::Task<bool> saveConfig(Config config);
    // The old layout's separate core configuration, a JSON object, or none.
    std::optional<Json> getClashConfigMap() const;
    void clearClashConfig();
    int getVersion() const;
    void setVersion();
    bool getBootDefaultsApplied() const;
    void setBootDefaultsApplied();

    // What bytes of a store file hold; open() and the guard decide with it.
    enum class Content { empty, object, otherJson, malformed };
    struct Classified {
        Content content;
        Json value;                 // the object, for Content::object
        std::optional<StoreError> error;  // for Content::malformed
    };
    static Classified classify(const QByteArray& bytes);

private:
    const Json* find(const QString& key) const;
    bool put(const QString& key, Json value);
    bool flush();

    QString _filePath;
    SecureStore& _secureStore;
    LogSink& _log;
    bool _open = false;
    Json _entries = Json::object();  // the whole file, foreign entries included
    // The WebDAV server this process last stored beside the password.
    std::optional<QString> _savedDavServer;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);  // tells a resumed task the store is gone
};
