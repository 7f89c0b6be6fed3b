/*
 * Loads a JSON settings file into _entries once and serves the typed getters from that copy
 * through find(). Setters go through put(), which changes the copy and has flush() rewrite the
 * file, so open() must succeed before anything can be found or stored. The configuration takes a
 * longer way: saveConfig() takes the WebDAV password out of the JSON and gives it to the secure
 * store with the server it belongs to, and getConfigMap() joins the two again. Both are coroutines
 * that look at _alive after a wait, because the object may be destroyed meanwhile.
 */
#include "storage/preferences.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <limits>

#include "common/file_ext.h"
#include "common/log_sink.h"
#include "storage/secure_store.h"
#include "common/strict_utf8.h"
#include "models/config.h"

namespace {

// Keys of the application configuration's bookkeeping.
constexpr auto CONFIG_KEY = "config";
constexpr auto VERSION_KEY = "version";
constexpr auto BOOT_DEFAULTS_KEY = "boot_defaults_applied_v2";
constexpr auto CLASH_CONFIG_KEY = "clash_config";  // old layout only; read and removed, never written

// The name of malformed-input failures in failure texts.
constexpr auto FORMAT_ERROR = "FormatError";
constexpr auto DAV_PROPS_KEY = "davProps";
constexpr auto PASSWORD_KEY = "password";

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
QString parseMessage(const nlohmann::json::parse_error& e) {
    // The tag ends at the first "] ", so the text is kept from two characters past that point. A
    // message without such an end stays whole.
    QString text = QString::fromUtf8(e.what());
    if (text.startsWith(u'[')) {
        const auto end = text.indexOf(QStringLiteral("] "));
        if (end > 0) {
            text = text.mid(end + 2);
        }
    }
    return text;
}

// The stored value when it is of the kind `isKind` accepts; none for another kind or no value.
template <typename T, typename IsKind>
std::optional<T> typedValue(const Json* value, IsKind isKind) {
    // The kind is checked first because get<T>() throws when a string is asked of a number and
    // silently converts between numbers, so 1.5 would read as the integer 1.
    if (!value || !isKind(*value)) {
        return std::nullopt;
    }
    return value->get<T>();
}

std::string storedKey(const QString& key) { return Preferences::KEY_PREFIX + key.toStdString(); }

// The server of stored WebDAV settings; "" for settings that cannot be read.
QString davServerOf(const Json& dav) {
    // Saving and reading both derive the server here, so the two sides of the comparison in
    // getConfigMap() are formed the same way.
    try {
        return DAVProps::fromJson(dav).server();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

QString StoreError::text() const {
    // Type "FormatError", message "Invalid UTF-8 byte" and offset 12 give "FormatError: Invalid
    // UTF-8 byte at 12"; without a type name the text starts with the message.
    QString out = typeName.isEmpty() ? message : typeName + QStringLiteral(": ") + message;
    if (offset) {
        out += QStringLiteral(" at %1").arg(*offset);
    }
    return out;
}

Preferences::Preferences(QString filePath, SecureStore& secureStore, LogSink& log)
    : _filePath(std::move(filePath)), _secureStore(secureStore), _log(log) {}

Preferences::Classified Preferences::classify(const QByteArray& bytes) {
    if (const auto offset = firstInvalidUtf8(bytes)) {
        return {Content::malformed, {}, StoreError{FORMAT_ERROR, QStringLiteral("Invalid UTF-8 byte"), *offset, true}};
    }
    // Blank text has to be sorted out before parsing, since the JSON parser reports it as an error
    // and an empty file would then count as malformed.
    if (bytes.trimmed().isEmpty()) {
        return {Content::empty, {}, std::nullopt};
    }
    try {
        Json value = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (value.is_object()) {
            return {Content::object, std::move(value), std::nullopt};
        }
        // Text such as [] or 42 is valid JSON but holds no entries, so only its kind is reported
        // and the value is dropped.
        return {Content::otherJson, {}, std::nullopt};
    } catch (const nlohmann::json::parse_error& e) {
        return {Content::malformed, {}, StoreError{FORMAT_ERROR, parseMessage(e), static_cast<qint64>(e.byte), true}};
    }
}

std::optional<StoreError> Preferences::open() {
    // Reading the file again would discard changes that are so far only in memory, for instance
    // after a failed write.
    if (_open) {
        return std::nullopt;
    }
    QFile file(_filePath);
    if (!file.exists()) {
        _entries = Json::object();
        _open = true;
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return StoreError{FILE_SYSTEM_ERROR, QStringLiteral("cannot open %1: %2").arg(_filePath, file.errorString())};
    }
    const QByteArray bytes = file.readAll();
    // readAll() also returns on a failure, with fewer bytes or none. Without this check a cut-off
    // read could pass for the file's contents.
    if (file.error() != QFileDevice::NoError) {
        return StoreError{FILE_SYSTEM_ERROR, QStringLiteral("cannot read %1: %2").arg(_filePath, file.errorString())};
    }
    auto classified = classify(bytes);
    // _open stays false here, so put() and remove() refuse to work and the unreadable file is not
    // overwritten with an empty store.
    if (classified.content == Content::malformed) {
        return classified.error;
    }
    _entries = classified.content == Content::object ? std::move(classified.value) : Json::object();
    _open = true;
    return std::nullopt;
}

// The pointer leads into _entries and holds only until the next change, so callers copy the value
// out at once.
const Json* Preferences::find(const QString& key) const {
    if (!_open) {
        return nullptr;
    }
    const auto it = _entries.find(storedKey(key));
    return it == _entries.end() ? nullptr : &*it;
}

std::optional<QString> Preferences::getString(const QString& key) const {
    const auto text = typedValue<std::string>(find(key), [](const Json& j) { return j.is_string(); });
    return text ? std::optional(QString::fromStdString(*text)) : std::nullopt;
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
    return typedValue<qint64>(find(key), [](const Json& j) {
        // The parser keeps non-negative integers as unsigned 64-bit values. One above
        // 9223372036854775807 would turn negative in a qint64, so it counts as no value, as does a
        // number with a fraction part like 3.0.
        return j.is_number_integer() &&
               (!j.is_number_unsigned() || j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
    });
}

std::optional<double> Preferences::getDouble(const QString& key) const {
    // Integers are accepted too: a stored 5 reads as 5.0.
    return typedValue<double>(find(key), [](const Json& j) { return j.is_number(); });
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    return typedValue<bool>(find(key), [](const Json& j) { return j.is_boolean(); });
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    const Json* value = find(key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    QStringList out;
    // One element that is not a text makes the whole list none, while an empty array gives an
    // empty list.
    for (const auto& element : *value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        out.append(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    return out;
}

// True for an entry of whatever kind, even null, so a typed getter can still answer none for a key
// that is contained.
bool Preferences::containsKey(const QString& key) const { return find(key) != nullptr; }

bool Preferences::setString(const QString& key, const QString& value) { return put(key, value.toStdString()); }
bool Preferences::setInt(const QString& key, qint64 value) { return put(key, value); }
bool Preferences::setDouble(const QString& key, double value) { return put(key, value); }
bool Preferences::setBool(const QString& key, bool value) { return put(key, value); }

bool Preferences::setStringList(const QString& key, const QStringList& value) {
    Json list = Json::array();
    for (const auto& element : value) {
        list.push_back(element.toStdString());
    }
    return put(key, std::move(list));
}

bool Preferences::put(const QString& key, Json value) {
    if (!_open) {
        return false;
    }
    // Memory changes before the write. As each flush() writes all entries, a change whose write
    // failed goes out with the next one that succeeds.
    _entries[storedKey(key)] = std::move(value);
    return flush();
}

bool Preferences::remove(const QString& key) {
    if (!_open) {
        return false;
    }
    // Erasing an absent key does nothing, so the answer tells whether the file was written, not
    // whether the key existed.
    _entries.erase(storedKey(key));
    return flush();
}

bool Preferences::clearPreferences() {
    if (!_open) {
        return false;
    }
    // Collecting the foreign entries in a new object avoids erasing from _entries while it is
    // being iterated.
    Json kept = Json::object();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (!it.key().starts_with(KEY_PREFIX)) {
            kept[it.key()] = it.value();
        }
    }
    _entries = std::move(kept);
    return flush();
}

bool Preferences::flush() {
    const std::string text = _entries.dump();
    return FileExt::replaceAtomically(_filePath, QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))).ok();
}

std::optional<Json> Preferences::getClashConfigMap() const {
    const auto text = getString(QString::fromLatin1(CLASH_CONFIG_KEY));
    if (!text) {
        return std::nullopt;
    }
    // The entry is a text that itself holds JSON. With exceptions turned off by the last argument,
    // bad text gives a discarded value instead of a throw.
    Json value = Json::parse(text->toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

void Preferences::clearClashConfig() { remove(QString::fromLatin1(CLASH_CONFIG_KEY)); }

int Preferences::getVersion() const {
    // 0 stands alike for a missing entry, an entry of another kind and a store that is not open.
    // Larger values are clamped because a plain cast would turn 4294967297 into 1; clamped it is
    // 2147483647.
    const auto version = getInt(QString::fromLatin1(VERSION_KEY));
    if (!version) {
        return 0;
    }
    // A version beyond int is still "some other version", never 0 or 1.
    return static_cast<int>(std::clamp<qint64>(*version, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void Preferences::setVersion() { setInt(QString::fromLatin1(VERSION_KEY), CURRENT_VERSION); }

bool Preferences::getBootDefaultsApplied() const {
    return getBool(QString::fromLatin1(BOOT_DEFAULTS_KEY)).value_or(false);
}

void Preferences::setBootDefaultsApplied() { setBool(QString::fromLatin1(BOOT_DEFAULTS_KEY), true); }

QCoro::Task<std::optional<Json>> Preferences::getConfigMap() {
    const auto text = getString(QString::fromLatin1(CONFIG_KEY));
    if (!text) {
        co_return std::nullopt;
    }
    Json config = Json::parse(text->toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        co_return std::nullopt;
    }
    const auto dav = config.find(DAV_PROPS_KEY);
    // Without a settings object there is nowhere to put a password, so the secure store is not
    // asked.
    if (dav == config.end() || !dav->is_object()) {
        co_return config;
    }
    const auto password = dav->find(PASSWORD_KEY);
    if (password != dav->end() && password->is_string() && !password->get_ref<const std::string&>().empty()) {
        co_return config;  // still kept in the file: it moves to the secure store at the next save
    }
    // Taken before the first wait and kept in the coroutine's own frame. When the object is
    // destroyed during a wait this pointer expires, and no member may be touched after that.
    const std::weak_ptr<int> alive = _alive;
    const auto secret = co_await _secureStore.read(QString::fromLatin1(DAV_PASSWORD_KEY));
    if (alive.expired()) {
        co_return std::nullopt;
    }
    const auto server = co_await _secureStore.read(QString::fromLatin1(DAV_SERVER_KEY));
    if (alive.expired()) {
        co_return std::nullopt;
    }
    if (secret.value && server.value && *server.value != davServerOf(*dav)) {
        // Saved for another server: it is not handed to this one.
        _log.warning(QStringLiteral("preferences: the WebDAV password was saved for another server and is not used"));
    } else if (secret.value) {
        config[DAV_PROPS_KEY][PASSWORD_KEY] = secret.value->toStdString();
    } else if (!secret.ok()) {
        // A read that is ok() but brings no value passes both branches silently: the configuration
        // then goes out without a password.
        _log.warning(QStringLiteral("preferences: the WebDAV password could not be read from the secure store"));
    }
    co_return config;
}

QCoro::Task<bool> Preferences::saveConfig(Config config) {
    if (!_open) {
        co_return false;
    }
    Json json = config.toJson();
    const std::weak_ptr<int> alive = _alive;
    const QString secretKey = QString::fromLatin1(DAV_PASSWORD_KEY);
    // operator[] adds a null entry when toJson() left the key out; getConfigMap() treats that like
    // missing settings.
    auto& dav = json[DAV_PROPS_KEY];
    QString password;
    QString server;
    if (dav.is_object()) {
        password = QString::fromStdString(dav.value(PASSWORD_KEY, std::string()));
        server = davServerOf(dav);
        // Must happen before json is dumped below, or the password would end up in the file.
        dav.erase(PASSWORD_KEY);
    }
    SecureStore::ChangeResult stored;
    if (!password.isEmpty()) {
        // The password goes first and the server second. If the second write fails, a different
        // server recorded earlier still stands, and getConfigMap() then withholds the password.
        stored = co_await _secureStore.write(secretKey, password);
        // The server changes far less often than the configuration is saved.
        if (!alive.expired() && stored.ok() && _savedDavServer != server) {
            // _savedDavServer is none after a start and so differs from every text: the first save
            // with a password writes the server even if it has not changed.
            stored = co_await _secureStore.write(QString::fromLatin1(DAV_SERVER_KEY), server);
            if (!alive.expired() && stored.ok()) {
                // Remembered only after a successful write, so a failed one is tried again at the
                // next save.
                _savedDavServer = server;
            }
        }
    } else {
        stored = co_await _secureStore.deleteKey(secretKey);
        if (!alive.expired() && stored.ok()) {
            stored = co_await _secureStore.deleteKey(QString::fromLatin1(DAV_SERVER_KEY));
            // Forgotten even when the deletion failed, so the next save with a password writes the
            // server again whatever the secure store still holds.
            if (!alive.expired()) {
                _savedDavServer.reset();
            }
        }
    }
    if (alive.expired()) {
        co_return false;
    }
    if (!stored.ok()) {
        // The configuration is still saved; the password never goes into the file instead.
        _log.warning(QStringLiteral("preferences: the WebDAV password could not be kept in the secure store"));
    }
    // The configuration is stored as a text inside a string entry, which is why getConfigMap()
    // parses it separately. The answer speaks only of this write, not of the secure store.
    co_return setString(QString::fromLatin1(CONFIG_KEY), QString::fromStdString(json.dump()));
}
