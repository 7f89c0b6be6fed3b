#include "storage/remote_subscription_journal.h"

#include <QtCore/QFile>

#include "common/file_ext.h"
#include "common/json_value.h"
#include "common/string_extension.h"

namespace {
constexpr qint64 MAX_JOURNAL_BYTES = 32LL * 1024 * 1024;  // a journal carries at most one 16 MiB payload
constexpr qint64 MAX_PAYLOAD_BYTES = 16LL * 1024 * 1024;

struct Record {
    QString owner;
    QByteArray previous;
    QString previousSha;
    QString candidateSha;
};

Record readRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw RemoteSubscriptionJournal::StateError("invalid subscription recovery record");
    }
    if (file.size() > MAX_JOURNAL_BYTES) {
        throw RemoteSubscriptionJournal::StateError("oversized subscription recovery record");
    }
    const Json json = Json::parse(file.readAll().toStdString(), nullptr, false);
    const auto text = [&](const char* key) { return json.contains(key) && json[key].is_string(); };
    if (!json.is_object() || !json.contains("version") || !json["version"].is_number_integer() || json["version"] != 1 ||
        !text("owner") || !text("previous") || !text("previous_sha256") || !text("candidate_sha256")) {
        throw RemoteSubscriptionJournal::StateError("invalid subscription recovery record");
    }
    Record record{QString::fromStdString(json["owner"].get<std::string>()),
                  QByteArray::fromBase64(QByteArray::fromStdString(json["previous"].get<std::string>())),
                  QString::fromStdString(json["previous_sha256"].get<std::string>()),
                  QString::fromStdString(json["candidate_sha256"].get<std::string>())};
    if (record.previous.isEmpty() || record.previous.size() > MAX_PAYLOAD_BYTES ||
        StringExtension::sha256Hex(record.previous) != record.previousSha) {
        throw RemoteSubscriptionJournal::StateError("invalid subscription recovery checksum");
    }
    return record;
}

void replaceFile(const QString& path, const QByteArray& bytes, const std::function<bool()>& isCurrent) {
    if (!isCurrent()) {
        throw RemoteSubscriptionJournal::StateError("subscription owner changed");
    }
    // The write runs on this thread without yielding, so the owner checked above is still the
    // owner when the file is renamed into place.
    if (!FileExt::replaceAtomically(path, bytes)) {
        throw RemoteSubscriptionJournal::StateError("cannot write subscription file");
    }
}
}  // namespace

RemoteSubscriptionJournal::RemoteSubscriptionJournal(QString profileFile, QString owner)
    : _profileFile(std::move(profileFile)), _owner(std::move(owner)) {}

QCoro::Task<RemoteSubscriptionJournal::Recovery> RemoteSubscriptionJournal::recover(std::function<bool()> isCurrent) {
    if (!QFile::exists(journal())) {
        co_return Recovery::none;
    }
    const Record record = readRecord(journal());
    if (!isCurrent()) {
        co_return Recovery::stale;
    }
    if (record.owner != _owner) {
        QFile::remove(journal());
        co_return Recovery::differentOwner;
    }
    std::optional<QString> digest;
    if (QFile file(_profileFile); file.open(QIODevice::ReadOnly)) {
        digest = StringExtension::sha256Hex(file.readAll());
    }
    if (!isCurrent()) {
        co_return Recovery::stale;
    }
    if (digest && *digest != record.previousSha && *digest != record.candidateSha) {
        QFile::remove(journal());
        co_return Recovery::superseded;
    }
    replaceFile(_profileFile, record.previous, isCurrent);
    if (!isCurrent()) {
        co_return Recovery::stale;
    }
    QFile::remove(journal());
    co_return Recovery::restored;
}
