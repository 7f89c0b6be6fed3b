#include "storage/remote_subscription_journal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <atomic>
#include <optional>

#include "common/file_ext.h"
#include "common/json_value.h"
#include "common/string_extension.h"

namespace {

using StateError = RemoteSubscriptionJournal::StateError;

constexpr auto OWNER_CHANGED = "subscription owner changed";

// Numbers this process's temporary files, so two replaces never share one.
std::atomic<quint64> journalPendingCounter{0};

struct JournalRecord {
    QString owner;
    QByteArray previous;
    QString previousSha;
    QString candidateSha;
};

bool payloadFits(const QByteArray& bytes) {
    return !bytes.isEmpty() && bytes.size() <= RemoteSubscriptionJournal::MAX_PAYLOAD_BYTES;
}

JournalRecord readJournalRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError("invalid subscription recovery record");
    }
    if (file.size() > RemoteSubscriptionJournal::MAX_RECORD_BYTES) {
        throw StateError("oversized subscription recovery record");
    }
    const Json json = Json::parse(file.readAll().toStdString(), nullptr, false);
    const auto text = [&](const char* key) { return json.contains(key) && json[key].is_string(); };
    if (!json.is_object() || !json.contains("version") || !json["version"].is_number_integer() || json["version"] != 1 ||
        !text("owner") || !text("previous") || !text("previous_sha256") || !text("candidate_sha256")) {
        throw StateError("invalid subscription recovery record");
    }
    JournalRecord record{QString::fromStdString(json["owner"].get<std::string>()),
                         QByteArray::fromBase64(QByteArray::fromStdString(json["previous"].get<std::string>())),
                         QString::fromStdString(json["previous_sha256"].get<std::string>()),
                         QString::fromStdString(json["candidate_sha256"].get<std::string>())};
    if (!payloadFits(record.previous) || StringExtension::sha256Hex(record.previous) != record.previousSha) {
        throw StateError("invalid subscription recovery checksum");
    }
    return record;
}

// The digest of the file's content; none when it cannot be read.
std::optional<QString> fileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return StringExtension::sha256Hex(file.readAll());
}

// The atomic replace of the journal and the profile file: the temporary file carries the pid
// and a counter, and the account is asked again once the bytes are on disk, before the rename.
void replaceForOwner(const QString& path, const QByteArray& bytes, const RemoteSubscriptionJournal::Check& isCurrent) {
    if (!isCurrent()) {
        throw StateError(OWNER_CHANGED);
    }
    const QString temporary = path + QStringLiteral(".pending.") + QString::number(QCoreApplication::applicationPid()) +
                              u'.' + QString::number(journalPendingCounter.fetch_add(1));
    bool ownerChanged = false;
    const FileStatus replaced = FileExt::replaceAtomically(
        path, bytes,
        FileExt::ReplaceOptions{.temporaryPath = temporary, .beforeRename = [&] {
                                    ownerChanged = !isCurrent();
                                    return ownerChanged ? FileStatus::failure(QString::fromLatin1(OWNER_CHANGED))
                                                        : FileStatus::success();
                                }});
    if (ownerChanged) {
        throw StateError(OWNER_CHANGED);
    }
    replaced.orThrow<StateError>();
}

}  // namespace

RemoteSubscriptionJournal::RemoteSubscriptionJournal(QString profileFile, QString owner)
    : _profileFile(std::move(profileFile)), _owner(std::move(owner)) {}

QCoro::Task<void> RemoteSubscriptionJournal::prepare(QByteArray previous, QByteArray candidate, Check isCurrent) {
    if (_owner.isEmpty() || !payloadFits(previous) || !payloadFits(candidate)) {
        throw StateError("invalid subscription journal payload");
    }
    if (QFile::exists(journal())) {
        throw StateError("subscription recovery pending");
    }
    Json record;
    record["version"] = 1;
    record["owner"] = _owner.toStdString();
    record["previous"] = previous.toBase64().toStdString();
    record["previous_sha256"] = StringExtension::sha256Hex(previous).toStdString();
    record["candidate_sha256"] = StringExtension::sha256Hex(candidate).toStdString();
    replaceForOwner(journal(), QByteArray::fromStdString(record.dump()), isCurrent);
    co_return;
}

QCoro::Task<void> RemoteSubscriptionJournal::writeCandidate(QByteArray candidate, Check isCurrent) {
    const JournalRecord record = readJournalRecord(journal());
    if (record.owner != _owner || record.candidateSha != StringExtension::sha256Hex(candidate)) {
        throw StateError("subscription candidate does not match journal");
    }
    if (fileDigest(_profileFile) != record.previousSha) {
        throw StateError("subscription file changed before replacement");
    }
    replaceForOwner(_profileFile, candidate, isCurrent);
    co_return;
}

QCoro::Task<void> RemoteSubscriptionJournal::commit(Check isCurrent) {
    const JournalRecord record = readJournalRecord(journal());
    if (record.owner != _owner || !isCurrent() || fileDigest(_profileFile) != record.candidateSha || !isCurrent()) {
        throw StateError("subscription changed before journal commit");
    }
    QFile::remove(journal());
    co_return;
}

QCoro::Task<SubscriptionRecovery> RemoteSubscriptionJournal::recover(Check isCurrent, Acknowledgement acknowledge) {
    if (!QFile::exists(journal())) {
        co_return SubscriptionRecovery::none;
    }
    const JournalRecord record = readJournalRecord(journal());
    if (!isCurrent()) {
        co_return SubscriptionRecovery::stale;
    }
    if (record.owner != _owner) {
        QFile::remove(journal());
        co_return SubscriptionRecovery::differentOwner;
    }
    const std::optional<QString> digest = fileDigest(_profileFile);
    if (!isCurrent()) {
        co_return SubscriptionRecovery::stale;
    }
    if (digest && *digest != record.previousSha && *digest != record.candidateSha) {
        QFile::remove(journal());
        co_return SubscriptionRecovery::superseded;
    }
    replaceForOwner(_profileFile, record.previous, isCurrent);
    if (!isCurrent()) {
        co_return SubscriptionRecovery::stale;
    }
    if (acknowledge) {
        auto acknowledging = acknowledge();
        const bool acknowledged = co_await std::move(acknowledging);
        if (!acknowledged) {
            throw StateError("restored subscription not acknowledged");
        }
    }
    if (!isCurrent()) {
        co_return SubscriptionRecovery::stale;
    }
    QFile::remove(journal());
    co_return SubscriptionRecovery::restored;
}
