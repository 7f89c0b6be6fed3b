#include "storage/remote_subscription_journal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "common/async/run_on_worker.h"
#include "common/json_value.h"
#include "common/string_extension.h"

namespace {

using StateError = RemoteSubscriptionJournal::StateError;
using Check = RemoteSubscriptionJournal::Check;

constexpr auto OWNER_CHANGED = "subscription owner changed";
// Bytes read at a time when a file is compared with what this process wrote: the comparison
// needs no second copy of a 21 MiB journal.
constexpr qint64 COMPARE_CHUNK = 1024 * 1024;

// Pieces the old content's Base64 is cut into, one a worker.
constexpr qsizetype BASE64_MAX_PIECES = 8;
// Mode of a new file before the umask, as one replace gives it.
constexpr mode_t JOURNAL_NEW_FILE_MODE = 0666;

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

// The journal's text as nlohmann would write it compactly, laid out before its parts are known:
// Base64 and hex need no escapes, so only the owner goes through the encoder, and the workers
// write the Base64 and the digests straight into their places in the one 21 MiB buffer.
struct JournalLayout {
    std::shared_ptr<QByteArray> text;
    qsizetype base64At = 0;
    qsizetype previousShaAt = 0;
    qsizetype candidateShaAt = 0;
};

constexpr qsizetype DIGEST_HEX_CHARS = 64;
constexpr auto JOURNAL_HEAD = "{\"version\":1,\"owner\":";
constexpr auto JOURNAL_PREVIOUS = ",\"previous\":\"";
constexpr auto JOURNAL_PREVIOUS_SHA = "\",\"previous_sha256\":\"";
constexpr auto JOURNAL_CANDIDATE_SHA = "\",\"candidate_sha256\":\"";
constexpr auto JOURNAL_END = "\"}";

JournalLayout journalLayout(const QString& owner, qsizetype previousBytes) {
    const std::string ownerText = Json(owner.toStdString()).dump();
    const QByteArray head = QByteArray(JOURNAL_HEAD) + QByteArray::fromStdString(ownerText) + JOURNAL_PREVIOUS;
    const qsizetype base64Chars = (previousBytes + 2) / 3 * 4;
    JournalLayout layout;
    layout.base64At = head.size();
    layout.previousShaAt = layout.base64At + base64Chars + qsizetype(std::strlen(JOURNAL_PREVIOUS_SHA));
    layout.candidateShaAt = layout.previousShaAt + DIGEST_HEX_CHARS + qsizetype(std::strlen(JOURNAL_CANDIDATE_SHA));
    layout.text = std::make_shared<QByteArray>(layout.candidateShaAt + DIGEST_HEX_CHARS + qsizetype(std::strlen(JOURNAL_END)),
                                               Qt::Uninitialized);
    std::memcpy(layout.text->data(), head.constData(), static_cast<size_t>(head.size()));
    return layout;
}

// Writes the fixed parts after the Base64 (whose encoder ends each piece with a NUL).
void finishJournalText(const JournalLayout& layout, const QString& previousSha, const QString& candidateSha) {
    char* out = layout.text->data();
    const auto put = [&](qsizetype at, const QByteArray& bytes) { std::memcpy(out + at, bytes.constData(), static_cast<size_t>(bytes.size())); };
    put(layout.previousShaAt - qsizetype(std::strlen(JOURNAL_PREVIOUS_SHA)), JOURNAL_PREVIOUS_SHA);
    put(layout.previousShaAt, previousSha.toLatin1());
    put(layout.candidateShaAt - qsizetype(std::strlen(JOURNAL_CANDIDATE_SHA)), JOURNAL_CANDIDATE_SHA);
    put(layout.candidateShaAt, candidateSha.toLatin1());
    put(layout.candidateShaAt + DIGEST_HEX_CHARS, JOURNAL_END);
}

// Base64 of `bytes[from, to)` into its place in `out`; `from` is a multiple of 3. The encoder
// ends with a NUL, so the last group goes through a small buffer: nothing lands past the piece,
// and each piece can go to the file as soon as it is made.
void encodeBase64Piece(const QByteArray& bytes, qsizetype from, qsizetype to, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype body = (to - from - 1) / 3 * 3;
    if (body > 0) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out + from / 3 * 4), in + from, static_cast<int>(body));
    }
    unsigned char quad[5];
    EVP_EncodeBlock(quad, in + from + body, static_cast<int>(to - from - body));
    std::memcpy(out + (from + body) / 3 * 4, quad, 4);
}

// A failed step on `temporary`: closes it when open and deletes it when this process made it,
// then throws what failed.
[[noreturn]] void failTemporary(const char* what, int fd, const QString& temporary, bool made = true) {
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (made) {
        ::unlink(QFile::encodeName(temporary).constData());
    }
    throw StateError(QStringLiteral("%1 failed: %2 (%3)")
                         .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(error)), temporary)
                         .toStdString());
}

// Creates `temporary` new (a planted file or link makes it fail), with the target's mode when
// the target exists; answers its descriptor.
int createTemporary(const QString& temporary, const QString& target) {
    QDir().mkpath(QFileInfo(target).absolutePath());
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, JOURNAL_NEW_FILE_MODE);
    if (fd < 0) {
        failTemporary("create", fd, temporary, false);
    }
    struct stat existing {};
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    return fd;
}

// Writes `size` bytes at `offset`; answers 0 or the error.
int writeSpan(int fd, const char* data, qsizetype size, qsizetype offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        data += written;
        size -= written;
        offset += written;
    }
    return 0;
}

// Writes `size` bytes at `offset`; on failure the file is closed and deleted.
void writeAt(int fd, const QString& temporary, const char* data, qsizetype size, qsizetype offset) {
    if (const int error = writeSpan(fd, data, size, offset); error != 0) {
        errno = error;
        failTemporary("write", fd, temporary);
    }
}

// Puts what was written on disk and closes the file; on failure it is deleted.
void syncAndClose(int fd, const QString& temporary) {
    if (::fsync(fd) != 0) {
        failTemporary("sync", fd, temporary);
    }
    if (::close(fd) != 0) {
        failTemporary("close", -1, temporary);
    }
}

// Creates `temporary` and puts `bytes` on disk in it; nothing is left behind on failure.
void writeTemporary(const QString& temporary, const QString& target, const QByteArray& bytes) {
    const int fd = createTemporary(temporary, target);
    writeAt(fd, temporary, bytes.constData(), bytes.size(), 0);
    syncAndClose(fd, temporary);
}

void syncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename durable; a failure here cannot undo it
        ::close(fd);
    }
}

// The last unlink of a large file frees its blocks before it returns, about 10 ms for 16 MiB
// here and more on a file system that discards them. Its name is gone once this is called; its
// blocks go on a worker nobody waits for.
void freeLater(const QByteArray& name) {
    QThreadPool::globalInstance()->start([name] { ::unlink(name.constData()); });
}

// Renames `temporary` onto `path`. The old file keeps a second name meanwhile, so the rename
// does not free it; that name goes afterwards (a crash's leftover is replaced first).
int renameOver(const QString& temporary, const QString& path) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray kept = QFile::encodeName(path + QStringLiteral(".replaced"));
    bool keeping = ::link(target.constData(), kept.constData()) == 0;
    if (!keeping && errno == EEXIST) {
        ::unlink(kept.constData());
        keeping = ::link(target.constData(), kept.constData()) == 0;
    }
    const int result = ::rename(QFile::encodeName(temporary).constData(), target.constData());
    const int error = errno;
    if (keeping) {
        freeLater(kept);
    }
    errno = error;
    return result;
}

// The atomic replace of the journal and the profile file in two halves, so the account is asked
// on the event loop between them: the bytes go to a temporary file (the pid and a counter in its
// name) and reach the disk on a worker; once asked again, the temporary file is renamed over
// the target and the folder synced, as FileExt does in one call.
QString pendingPath(const QString& path) {
    return path + QStringLiteral(".pending.") + QString::number(QCoreApplication::applicationPid()) + u'.' +
           QString::number(journalPendingCounter.fetch_add(1));
}

void checkOwner(const Check& isCurrent) {
    if (!isCurrent()) {
        throw StateError(OWNER_CHANGED);
    }
}

// The second half: `temporary` holds the bytes on disk.
QCoro::Task<void> renameForOwner(QString temporary, QString path, Check isCurrent) {
    if (!isCurrent()) {
        QFile::remove(temporary);
        throw StateError(OWNER_CHANGED);
    }
    auto rename = [temporary, path] {
        if (renameOver(temporary, path) != 0) {
            const int error = errno;
            QFile::remove(temporary);
            throw StateError(QStringLiteral("rename failed: %1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error)), path).toStdString());
        }
        syncFolder(path);
    };
    auto renaming = runOnWorker(std::move(rename));
    co_await std::move(renaming);
}

QCoro::Task<void> replaceForOwner(QString path, QByteArray bytes, Check isCurrent) {
    checkOwner(isCurrent);
    const QString temporary = pendingPath(path);
    auto write = [temporary, path, bytes = std::move(bytes)] { writeTemporary(temporary, path, bytes); };
    auto writing = runOnWorker(std::move(write));
    co_await std::move(writing);
    auto renaming = renameForOwner(temporary, std::move(path), std::move(isCurrent));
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
    // The journal's file first, so that each piece of the old content's Base64 goes to it, and
    // to the disk, as soon as it is made, while the two digests are still being made.
    checkOwner(isCurrent);
    const JournalLayout layout = journalLayout(_owner, previous.size());
    const QString temporary = pendingPath(journal());
    auto create = [temporary, path = journal()] { return createTemporary(temporary, path); };
    auto creating = runOnWorker(std::move(create));
    const int fd = co_await std::move(creating);
    const qsizetype pieces = std::clamp<qsizetype>(QThread::idealThreadCount() - 1, 1, BASE64_MAX_PIECES);
    const qsizetype pieceBytes = (previous.size() / pieces + 3) / 3 * 3;
    auto digestPrevious = [previous] { return digestHex(previous); };
    auto digestCandidate = [candidate] { return digestHex(candidate); };
    auto digestingPrevious = runOnWorker(std::move(digestPrevious));
    auto digestingCandidate = runOnWorker(std::move(digestCandidate));
    std::vector<QCoro::Task<int>> encoding;
    for (qsizetype from = 0; from < previous.size(); from += pieceBytes) {
        auto encode = [previous, from, to = std::min(previous.size(), from + pieceBytes), base = layout.base64At,
                       text = layout.text, fd] {
            char* out = text->data() + base;
            encodeBase64Piece(previous, from, to, out);
            // The first piece carries the text before the Base64.
            const qsizetype start = from == 0 ? 0 : base + from / 3 * 4;
            const qsizetype end = base + (to + 2) / 3 * 4;
            const int error = writeSpan(fd, text->constData() + start, end - start, start);
            if (error == 0) {
                // Started now, the write-back overlaps the other pieces; the final sync waits for it.
                ::sync_file_range(fd, start, end - start, SYNC_FILE_RANGE_WRITE);
            }
            return error;
        };
        encoding.push_back(runOnWorker(std::move(encode)));
    }
    int unwritten = 0;
    for (QCoro::Task<int>& piece : encoding) {
        const int error = co_await std::move(piece);
        unwritten = unwritten != 0 ? unwritten : error;
    }
    auto written = std::make_shared<Written>();
    written->previousSha = co_await std::move(digestingPrevious);
    written->candidateSha = co_await std::move(digestingCandidate);
    std::exception_ptr failure;
    try {
        if (unwritten != 0) {
            errno = unwritten;
            failTemporary("write", fd, temporary);
        }
        finishJournalText(layout, written->previousSha, written->candidateSha);
        const qsizetype digestsAt = layout.previousShaAt - qsizetype(std::strlen(JOURNAL_PREVIOUS_SHA));
        auto writeTail = [fd, temporary, text = layout.text, digestsAt] {
            writeAt(fd, temporary, text->constData() + digestsAt, text->size() - digestsAt, digestsAt);
            syncAndClose(fd, temporary);
        };
        auto writingTail = runOnWorker(std::move(writeTail));
        co_await std::move(writingTail);
        auto renaming = renameForOwner(temporary, journal(), std::move(isCurrent));
        co_await std::move(renaming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    written->owner = _owner;
    written->previous = std::move(previous);
    written->candidate = std::move(candidate);
    written->text = std::move(*layout.text);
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
    // While the journal and the file are checked, the candidate goes to its temporary file; it is
    // renamed only once both checks have passed, and deleted otherwise.
    const bool current = isCurrent();
    const QString temporary = pendingPath(_profileFile);
    std::optional<QCoro::Task<void>> writing;
    if (current) {
        auto write = [temporary, path = _profileFile, bytes = std::move(candidate)] { writeTemporary(temporary, path, bytes); };
        writing = runOnWorker(std::move(write));
    }
    std::exception_ptr refused;
    try {
        co_await std::move(verifying);
    } catch (...) {
        refused = std::current_exception();
    }
    std::exception_ptr unwritten;
    if (writing) {
        try {
            co_await std::move(*writing);
        } catch (...) {
            unwritten = std::current_exception();
        }
    }
    if (refused || !current) {
        if (writing && !unwritten) {
            QFile::remove(temporary);
        }
        if (refused) {
            std::rethrow_exception(refused);
        }
        throw StateError(OWNER_CHANGED);
    }
    if (unwritten) {
        std::rethrow_exception(unwritten);
    }
    auto renaming = renameForOwner(temporary, _profileFile, std::move(isCurrent));
    co_await std::move(renaming);
}

QCoro::Task<void> RemoteSubscriptionJournal::commit(Check isCurrent) {
    std::shared_ptr<const Written> written = _written;
    // With what prepare() wrote at hand, the journal and the file are compared with it at once.
    std::optional<QCoro::Task<bool>> early;
    if (written) {
        auto look = [profile = _profileFile, written] { return fileHolds(profile, written->candidate); };
        early = runOnWorker(std::move(look));
    }
    auto read = [journalPath = journal(), written] { return currentRecord(journalPath, written); };
    auto reading = runOnWorker(std::move(read));
    std::optional<JournalRecord> record;
    std::exception_ptr unread;
    try {
        record = co_await std::move(reading);
    } catch (...) {
        unread = std::current_exception();
    }
    std::optional<bool> earlyInPlace;
    if (early) {
        earlyInPlace = co_await std::move(*early);
    }
    if (unread) {
        std::rethrow_exception(unread);
    }
    if (record->owner != _owner || !isCurrent()) {
        throw StateError("subscription changed before journal commit");
    }
    const bool known = written && record->candidateSha == written->candidateSha;
    bool inPlace = false;
    if (known) {
        inPlace = *earlyInPlace;
    } else {
        auto look = [profile = _profileFile, digest = record->candidateSha] { return profileHolds(profile, digest, nullptr); };
        auto looking = runOnWorker(std::move(look));
        inPlace = co_await std::move(looking);
    }
    if (!inPlace || !isCurrent()) {
        throw StateError("subscription changed before journal commit");
    }
    if (_written == written) {
        _written.reset();
    }
    // The journal's name goes at once and its 21 MiB of blocks later, off this step (a crash's
    // leftover under the new name is replaced); its text in memory is freed off the loop.
    auto remove = [path = journal(), held = std::move(written)]() mutable {
        const QByteArray name = QFile::encodeName(path);
        const QByteArray dropped = QFile::encodeName(path + QStringLiteral(".dropped"));
        if (::rename(name.constData(), dropped.constData()) == 0) {
            freeLater(dropped);
        } else {
            QFile::remove(path);
        }
        held.reset();
    };
    auto removing = runOnWorker(std::move(remove));
    co_await std::move(removing);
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
