#pragma once

#include <QtCore/QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/json_value.h"

class DataProtection;
class LogSink;

// The client's per-user secrets: text values under text keys, kept together in one file
// protected for the current user (DataProtection) and holding one JSON object.
//
// Nothing is cached: every operation loads the whole file, and one that changes something
// saves the whole file again (replaced atomically, mode 0600). Operations run one after another
// through one chain, so two writes started together both survive. File work runs on a worker
// thread; the DataProtection must outlive every operation.
//
// A file that cannot be unprotected (empty, damaged, another user's), does not parse, or is not
// a JSON object makes every operation fail, and the file stays byte for byte as it is: a write
// never replaces it. Members whose value is not a text are not answered and are dropped at the
// next save. Each such failure also logs one warning, from the worker thread.
class SecureStore {
public:
    // The store file's name in the support folder.
    static constexpr auto FILE_NAME = "plimmer_secure_storage.dat";

    struct ReadResult {
        std::optional<QString> value;  // none: no such key (or a failure)
        std::optional<QString> error;  // set when the store could not be loaded
        bool ok() const { return !error.has_value(); }
    };
    struct ChangeResult {
        std::optional<QString> error;
        bool ok() const { return !error.has_value(); }
    };

    SecureStore(QString filePath, DataProtection& protection, LogSink& log);

    // Answers the value under `key`.
    QCoro::Task<ReadResult> read(QString key);
    // Sets `key` to `value` and saves.
    QCoro::Task<ChangeResult> write(QString key, QString value);
    // Removes `key`; saves only when the key was there.
    QCoro::Task<ChangeResult> deleteKey(QString key);

    const QString& filePath() const { return _filePath; }

    // The whole map of the file, or why it cannot be had (logs the warning). Runs on the
    // calling thread.
    struct LoadResult {
        std::optional<Json> map;  // a JSON object of text members
        QString error;
    };
    static LoadResult load(const QString& filePath, DataProtection& protection, LogSink& log);
    // Protects and writes the map; a failed write is tried once more. None on success.
    static std::optional<QString> save(const QString& filePath, DataProtection& protection, const Json& map,
                                       LogSink& log);

private:
    QString _filePath;
    DataProtection& _protection;
    LogSink& _log;  // called from the worker thread
    SerialChain _chain;
};
