/*
 * Keeps string values under string keys in one encrypted file holding a JSON object. Each read or
 * change decrypts and parses the whole file again on a worker; no decrypted copy stays in memory
 * between calls. A change is load, edit, save, so two overlapping changes could each save a map
 * without the other's key; read, write and delete therefore all start through the same chain. A
 * load that fails ends the operation before any save, which leaves the encrypted file as it was.
 */
#include "storage/secure_store.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "common/async/run_on_worker.h"
#include "common/file_ext.h"
#include "common/log_sink.h"
#include "common/strict_utf8.h"
#include "platform/data_protection.h"

namespace {

// The log lines of a retained file; the callers decide what to do with the failure.
constexpr auto DECRYPTION_FAILED = "Secure storage decryption failed; encrypted file retained";
constexpr auto PARSING_FAILED = "Secure storage parsing failed; encrypted file retained";
constexpr auto OBJECT_INVALID = "Secure storage object invalid; encrypted file retained";
constexpr auto NOT_AN_OBJECT = "JSON is not an object.";
// Printed before the one retry of a failed file write.
constexpr auto WRITE_RETRY = "Reading file has been deleted by another process. ";
constexpr int WRITE_ATTEMPTS = 2;  // the first write and one retry

// A missing key answers with neither value nor error, so callers can tell it from a failed load.
// The get as a string cannot meet another type, because load() keeps string entries only.
SecureStore::ReadResult readKey(const QString& path, DataProtection* protection, LogSink* log, const QString& key) {
    auto loaded = SecureStore::load(path, *protection, *log);
    if (!loaded.map) {
        return {std::nullopt, loaded.error};
    }
    const auto it = loaded.map->find(key.toStdString());
    if (it == loaded.map->end()) {
        return {};
    }
    return {QString::fromStdString(it->get<std::string>()), std::nullopt};
}

// No value means delete. Returning on a failed load matters: saving from there would replace an
// unreadable file with a map holding just this key.
SecureStore::ChangeResult changeKey(const QString& path, DataProtection* protection, LogSink* log, const QString& key,
                                    const std::optional<QString>& value) {
    auto loaded = SecureStore::load(path, *protection, *log);
    if (!loaded.map) {
        return {loaded.error};
    }
    Json& map = *loaded.map;
    const std::string name = key.toStdString();
    if (value) {
        map[name] = value->toStdString();
    } else if (map.erase(name) == 0) {
        return {};  // nothing to remove, nothing to save
    }
    if (auto error = SecureStore::save(path, *protection, map, *log)) {
        return {*error};
    }
    return {};
}

// The lambda holds its own copies of path and key, since it runs after this call has returned;
// protection and log are bare pointers and must outlive the job.
QCoro::Task<SecureStore::ReadResult> readOnWorker(QString path, DataProtection* protection, LogSink* log, QString key) {
    return runOnWorker([path, protection, log, key] { return readKey(path, protection, log, key); });
}

QCoro::Task<SecureStore::ChangeResult> changeOnWorker(QString path, DataProtection* protection, LogSink* log, QString key,
                                                      std::optional<QString> value) {
    return runOnWorker([path, protection, log, key, value] { return changeKey(path, protection, log, key, value); });
}

}  // namespace

// The path is made absolute once, so a later change of working directory does not move the store.
SecureStore::SecureStore(QString filePath, DataProtection& protection, LogSink& log)
    : _filePath(QFileInfo(filePath).absoluteFilePath()), _protection(protection), _log(log) {}

QCoro::Task<SecureStore::ReadResult> SecureStore::read(QString key) {
    return _chain.run([path = _filePath, protection = &_protection, log = &_log, key] {
        return readOnWorker(path, protection, log, key);
    });
}

QCoro::Task<SecureStore::ChangeResult> SecureStore::write(QString key, QString value) {
    return _chain.run([path = _filePath, protection = &_protection, log = &_log, key, value] {
        return changeOnWorker(path, protection, log, key, value);
    });
}

QCoro::Task<SecureStore::ChangeResult> SecureStore::deleteKey(QString key) {
    return _chain.run([path = _filePath, protection = &_protection, log = &_log, key] {
        return changeOnWorker(path, protection, log, key, std::nullopt);
    });
}

// A file that does not exist loads as an empty map without error, so the first write needs no
// setup. Failures leave the map unset.
SecureStore::LoadResult SecureStore::load(const QString& filePath, DataProtection& protection, LogSink& log) {
    QFile file(filePath);
    if (!file.exists()) {
        return {Json::object(), {}};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString())};
    }
    const QByteArray protectedBytes = file.readAll();
    file.close();
    auto plain = protection.unprotect(protectedBytes);
    QString decryptionError = plain.error;
    // Decrypted bytes that are not UTF-8 count as a decryption failure and never reach the parser.
    if (plain.ok()) {
        if (const auto offset = firstInvalidUtf8(*plain.bytes)) {
            decryptionError = QStringLiteral("invalid UTF-8 at %1").arg(*offset);
        }
    }
    if (!decryptionError.isEmpty()) {
        log.warning(QString::fromLatin1(DECRYPTION_FAILED));
        return {std::nullopt, decryptionError};
    }
    // With exceptions off, bad JSON, empty text included, comes back as a discarded value.
    const Json parsed = Json::parse(plain.bytes->toStdString(), nullptr, false);
    if (parsed.is_discarded()) {
        log.warning(QString::fromLatin1(PARSING_FAILED));
        return {std::nullopt, QStringLiteral("the secure storage is not JSON")};
    }
    if (!parsed.is_object()) {
        log.warning(QString::fromLatin1(OBJECT_INVALID));
        return {std::nullopt, QString::fromLatin1(NOT_AN_OBJECT)};
    }
    Json map = Json::object();
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        // Other types are dropped: {"a":"x","b":1} loads as {"a":"x"}, and the next save writes it
        // without b.
        if (it.value().is_string()) {
            map[it.key()] = it.value();
        }
    }
    return {std::move(map), {}};
}

std::optional<QString> SecureStore::save(const QString& filePath, DataProtection& protection, const Json& map,
                                         LogSink& log) {
    const std::string text = map.dump();
    // Sealed once before the loop, so both attempts write the same bytes.
    auto sealed = protection.protect(QByteArray::fromStdString(text));
    if (!sealed.ok()) {
        return sealed.error;
    }
    FileStatus written = FileStatus::success();
    for (int attempt = 1; attempt <= WRITE_ATTEMPTS; ++attempt) {
        written = FileExt::replaceAtomically(filePath, *sealed.bytes, FileAccess::ownerOnly);
        if (written) {
            return std::nullopt;
        }
        // The first failure is logged and retried at once; the second is returned to the caller
        // without a log line.
        if (attempt < WRITE_ATTEMPTS) {
            log.warning(QString::fromLatin1(WRITE_RETRY) + written.error());
        }
    }
    return written.error();
}
