#include "storage/remote_subscription_journal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "common/async/run_on_worker.h"
#include "common/file_ext.h"
#include "common/json_value.h"
#include "common/string_extension.h"

namespace {

using StateError = RemoteSubscriptionJournal::StateError;
using Check = RemoteSubscriptionJournal::Check;

constexpr auto OWNER_CHANGED = "subscription owner changed";
// Bytes read at a time when a file is compared with what this process wrote: the comparison
// needs no second copy of a 21 MiB journal.
constexpr qint64 COMPARE_CHUNK = 1024 * 1024;

// Numbers this process's temporary files, so two replaces never share one.
std::atomic<quint64> journalPendingCounter{0};

struct JournalRecord {
    QString owner;
    QByteArray previous;
    QString previousSha;
    QString candidateSha;
};

// The SHA-256 of `bytes` in lower-case hex, through OpenSSL: it uses the processor's SHA
// instructions, several times the speed of the portable digest on 16 MiB.
QString digestHex(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1) {
        return StringExtension::sha256Hex(bytes);
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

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
    const QByteArray text = file.readAll();
    const Json json = Json::parse(text.cbegin(), text.cend(), nullptr, false);
    const auto isText = [&](const char* key) { return json.contains(key) && json[key].is_string(); };
    if (!json.is_object() || !json.contains("version") || !json["version"].is_number_integer() || json["version"] != 1 ||
        !isText("owner") || !isText("previous") || !isText("previous_sha256") || !isText("candidate_sha256")) {
        throw StateError("invalid subscription recovery record");
    }
    const auto& previous = json["previous"].get_ref<const std::string&>();
    JournalRecord record{QString::fromStdString(json["owner"].get<std::string>()),
                         QByteArray::fromBase64(QByteArray::fromRawData(previous.data(), static_cast<qsizetype>(previous.size()))),
                         QString::fromStdString(json["previous_sha256"].get<std::string>()),
                         QString::fromStdString(json["candidate_sha256"].get<std::string>())};
    if (!payloadFits(record.previous) || digestHex(record.previous) != record.previousSha) {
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
    return digestHex(file.readAll());
}

// Whether the file holds exactly `bytes`; false when it cannot be read.
bool fileHolds(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size()) {
        return false;
    }
    QByteArray chunk(static_cast<qsizetype>(std::min<qint64>(COMPARE_CHUNK, std::max<qint64>(bytes.size(), 1))), Qt::Uninitialized);
    qint64 offset = 0;
    while (offset < bytes.size()) {
        const qint64 read = file.read(chunk.data(), std::min<qint64>(chunk.size(), bytes.size() - offset));
        if (read <= 0 || std::memcmp(chunk.constData(), bytes.constData() + offset, static_cast<size_t>(read)) != 0) {
            return false;
        }
        offset += read;
    }
    return file.read(chunk.data(), 1) == 0;
}

// The same bytes as `known`: shared data is the same content without a look; otherwise compared.
bool sameBytes(const QByteArray& bytes, const QByteArray& known) {
    return bytes.size() == known.size() &&
           (bytes.constData() == known.constData() || std::memcmp(bytes.constData(), known.constData(), static_cast<size_t>(bytes.size())) == 0);
}

// The journal's text as nlohmann would write it compactly; Base64 and hex need no escapes, so only
// the owner goes through the encoder, and the 21 MiB text is built once.
QByteArray journalText(const QString& owner, const QByteArray& previous64, const QString& previousSha, const QString& candidateSha) {
    const std::string ownerText = Json(owner.toStdString()).dump();
    QByteArray text;
    text.reserve(previous64.size() + static_cast<qsizetype>(ownerText.size()) + 2 * previousSha.size() + 96);
    text.append("{\"version\":1,\"owner\":").append(ownerText.data(), static_cast<qsizetype>(ownerText.size()));
    text.append(",\"previous\":\"").append(previous64);
    text.append("\",\"previous_sha256\":\"").append(previousSha.toLatin1());
    text.append("\",\"candidate_sha256\":\"").append(candidateSha.toLatin1()).append("\"}");
    return text;
}

void syncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename durable; a failure here cannot undo it
        ::close(fd);
    }
}

// The atomic replace of the journal and the profile file in two halves, so the account is asked
// on the event loop between them: the bytes go to a temporary file (the pid and a counter in its
// name) and reach the disk on a worker; once asked again, the temporary file is renamed over
// the target.
QCoro::Task<void> replaceForOwner(QString path, QByteArray bytes, Check isCurrent) {
    if (!isCurrent()) {
        throw StateError(OWNER_CHANGED);
    }
    const QString temporary = path + QStringLiteral(".pending.") + QString::number(QCoreApplication::applicationPid()) +
                              u'.' + QString::number(journalPendingCounter.fetch_add(1));
    auto write = [temporary, path, bytes = std::move(bytes)] {
        FileExt::replaceAtomically(temporary, bytes).orThrow<StateError>();
        // The target keeps its mode, as one replace would keep it.
        struct stat existing {};
        if (::stat(QFile::encodeName(path).constData(), &existing) == 0) {
            ::chmod(QFile::encodeName(temporary).constData(), existing.st_mode & 07777);
        }
    };
    auto writing = runOnWorker(std::move(write));
    co_await std::move(writing);
    if (!isCurrent()) {
        QFile::remove(temporary);
        throw StateError(OWNER_CHANGED);
    }
    auto rename = [temporary, path] {
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
            const int error = errno;
            QFile::remove(temporary);
            throw StateError(QStringLiteral("rename failed: %1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error)), path).toStdString());
        }
        syncFolder(path);
    };
    auto renaming = runOnWorker(std::move(rename));
    co_await std::move(renaming);
}

}  // namespace

// What prepare() wrote, shared by the copies of the journal until commit().
struct RemoteSubscriptionJournal::Written {
    QByteArray text;
    QString owner;
    QByteArray previous;
    QByteArray candidate;
    QString previousSha;
    QString candidateSha;
};

namespace {

// The journal's record: the one prepare() wrote while the file still holds its text, read and
// checked otherwise.
JournalRecord currentRecord(const QString& path, const std::shared_ptr<const RemoteSubscriptionJournal::Written>& written) {
    if (written && fileHolds(path, written->text)) {
        return JournalRecord{written->owner, written->previous, written->previousSha, written->candidateSha};
    }
    return readJournalRecord(path);
}

// Whether the profile file holds the content of `digest`, whose bytes are `known` when this
// process wrote the journal.
bool profileHolds(const QString& path, const QString& digest, const QByteArray* known) {
    if (known) {
        return fileHolds(path, *known);
    }
    return fileDigest(path) == digest;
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
    // The two digests on two workers at once; the old content's Base64 beside its digest.
    struct Encoded {
        QString digest;
        QByteArray base64;
    };
    auto encodePrevious = [previous] { return Encoded{digestHex(previous), previous.toBase64()}; };
    auto digestCandidate = [candidate] { return digestHex(candidate); };
    auto encodingPrevious = runOnWorker(std::move(encodePrevious));
    auto digestingCandidate = runOnWorker(std::move(digestCandidate));
    Encoded encoded = co_await std::move(encodingPrevious);
    const QString candidateSha = co_await std::move(digestingCandidate);
    auto compose = [owner = _owner, previous, candidate, encoded = std::move(encoded), candidateSha] {
        auto written = std::make_shared<Written>();
        written->owner = owner;
        written->previous = previous;
        written->candidate = candidate;
        written->previousSha = encoded.digest;
        written->candidateSha = candidateSha;
        written->text = journalText(owner, encoded.base64, encoded.digest, candidateSha);
        return written;
    };
    auto composing = runOnWorker(std::move(compose));
    std::shared_ptr<Written> written = co_await std::move(composing);
    auto replacing = replaceForOwner(journal(), written->text, std::move(isCurrent));
    co_await std::move(replacing);
    _written = std::move(written);
}

QCoro::Task<void> RemoteSubscriptionJournal::writeCandidate(QByteArray candidate, Check isCurrent) {
    auto verify = [journalPath = journal(), profile = _profileFile, owner = _owner, candidate,
                   written = std::shared_ptr<const Written>(_written)] {
        const JournalRecord record = currentRecord(journalPath, written);
        const bool known = written && record.candidateSha == written->candidateSha && record.previousSha == written->previousSha;
        const bool matches = known ? sameBytes(candidate, written->candidate)
                                   : record.candidateSha == digestHex(candidate);
        if (record.owner != owner || !matches) {
            throw StateError("subscription candidate does not match journal");
        }
        if (!profileHolds(profile, record.previousSha, known ? &written->previous : nullptr)) {
            throw StateError("subscription file changed before replacement");
        }
    };
    auto verifying = runOnWorker(std::move(verify));
    co_await std::move(verifying);
    auto replacing = replaceForOwner(_profileFile, std::move(candidate), std::move(isCurrent));
    co_await std::move(replacing);
}

QCoro::Task<void> RemoteSubscriptionJournal::commit(Check isCurrent) {
    const std::shared_ptr<const Written> written = _written;
    auto read = [journalPath = journal(), written] { return currentRecord(journalPath, written); };
    auto reading = runOnWorker(std::move(read));
    const JournalRecord record = co_await std::move(reading);
    if (record.owner != _owner || !isCurrent()) {
        throw StateError("subscription changed before journal commit");
    }
    const bool known = written && record.candidateSha == written->candidateSha;
    auto look = [profile = _profileFile, digest = record.candidateSha, written, known] {
        return profileHolds(profile, digest, known ? &written->candidate : nullptr);
    };
    auto looking = runOnWorker(std::move(look));
    const bool inPlace = co_await std::move(looking);
    if (!inPlace || !isCurrent()) {
        throw StateError("subscription changed before journal commit");
    }
    QFile::remove(journal());
    if (_written == written) {
        _written.reset();
    }
}

QCoro::Task<SubscriptionRecovery> RemoteSubscriptionJournal::recover(Check isCurrent, Acknowledgement acknowledge) {
    if (!QFile::exists(journal())) {
        co_return SubscriptionRecovery::none;
    }
    auto read = [path = journal()] { return readJournalRecord(path); };
    auto reading = runOnWorker(std::move(read));
    const JournalRecord record = co_await std::move(reading);
    if (!isCurrent()) {
        co_return SubscriptionRecovery::stale;
    }
    if (record.owner != _owner) {
        QFile::remove(journal());
        co_return SubscriptionRecovery::differentOwner;
    }
    auto digest = [path = _profileFile] { return fileDigest(path); };
    auto digesting = runOnWorker(std::move(digest));
    const std::optional<QString> held = co_await std::move(digesting);
    if (!isCurrent()) {
        co_return SubscriptionRecovery::stale;
    }
    if (held && *held != record.previousSha && *held != record.candidateSha) {
        QFile::remove(journal());
        co_return SubscriptionRecovery::superseded;
    }
    auto replacing = replaceForOwner(_profileFile, record.previous, isCurrent);
    co_await std::move(replacing);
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
    _written.reset();
    co_return SubscriptionRecovery::restored;
}
