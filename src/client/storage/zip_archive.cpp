/*
 * Packs listed files into a zip archive and unpacks one again, both through libarchive. Writing
 * streams each source file block by block into a single archive handle. Unpacking opens the
 * archive twice: the first pass reads each entry's data only to count it against the limits, the
 * second resolves names, skips links and writes the files while counting again from zero. The
 * helpers report failures by throwing ArchiveError, and the handles sit in unique_ptr so that a
 * throw frees them too.
 */
#include "storage/zip_archive.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Read and write in blocks of this size: small enough for the stack of a worker.
constexpr qint64 BLOCK_SIZE = 64 * 1024;
// Mode of unpacked files and folders: the archive's own modes are not trusted.
constexpr int FILE_MODE = 0644;

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The error text belongs to the archive handle, so it is copied into the exception before
// unwinding frees that handle. The library gives null when it recorded no error, hence the
// fallback text.
[[noreturn]] void fail(archive* a, const QString& context) {
    const char* text = a ? archive_error_string(a) : nullptr;
    throw ArchiveError((context + QStringLiteral(": ") + QString::fromUtf8(text ? text : "unknown archive error")).toStdString());
}

[[noreturn]] void failFile(const QFile& file, const QString& what) {
    throw ArchiveError((what + u' ' + file.fileName() + QStringLiteral(": ") + file.errorString()).toStdString());
}

void addFile(archive* a, const ZipArchive::Entry& entry) {
    QFile source(entry.sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        failFile(source, QStringLiteral("cannot read"));
    }
    std::unique_ptr<archive_entry, EntryFree> header(archive_entry_new());
    const QByteArray name = entry.name.toUtf8();
    archive_entry_set_pathname_utf8(header.get(), name.constData());
    // The size is part of the header, which goes out before the first data block, so it is taken
    // from the open file up front.
    archive_entry_set_size(header.get(), source.size());
    archive_entry_set_filetype(header.get(), AE_IFREG);
    archive_entry_set_perm(header.get(), FILE_MODE);
    archive_entry_set_mtime(header.get(), QFileInfo(source).lastModified().toSecsSinceEpoch(), 0);
    if (archive_write_header(a, header.get()) != ARCHIVE_OK) {
        fail(a, entry.name);
    }
    QByteArray block;
    // An empty block ends the loop both at the end of the file and on a read error; the check
    // after the loop tells the two apart. An empty source gets a header and no data.
    while (!(block = source.read(BLOCK_SIZE)).isEmpty()) {
        if (archive_write_data(a, block.constData(), static_cast<size_t>(block.size())) < 0) {
            fail(a, entry.name);
        }
    }
    if (source.error() != QFileDevice::NoError) {
        failFile(source, QStringLiteral("cannot read"));
    }
}

// Names both bounds, whichever was passed. The division rounds down: the default 536870912 bytes
// print as 512 MiB.
[[noreturn]] void refuse(const QString& archivePath, const ZipArchive::Limits& limits) {
    throw ArchiveError(QStringLiteral("%1: refused, it unpacks to more than %2 MiB or %3 entries")
                           .arg(archivePath)
                           .arg(limits.totalBytes / (1024 * 1024))
                           .arg(limits.entries)
                           .toStdString());
}

// What is left of the bound on unpacked bytes; refuses the archive when a block goes beyond it.
struct Budget {
    // Both are references, so the path and the limits must outlive the budget.
    const QString& archivePath;
    const ZipArchive::Limits& limits;
    qint64 bytes = 0;
    qint64 entries = 0;

    // Counts before comparing: with a limit of 10000 the 10000th entry passes and the 10001st is
    // refused.
    void entry() {
        if (++entries > limits.entries) {
            refuse(archivePath, limits);
        }
    }
    void take(qint64 size) {
        bytes += size;
        if (bytes > limits.totalBytes) {
            refuse(archivePath, limits);
        }
    }
};

std::unique_ptr<archive, ReadCloser> openForReading(const QString& archivePath) {
    std::unique_ptr<archive, ReadCloser> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), BLOCK_SIZE) != ARCHIVE_OK) {
        fail(a.get(), archivePath);
    }
    return a;
}

// The next entry's header, or none at the end.
archive_entry* nextHeader(archive* a, const QString& archivePath) {
    // The header belongs to the archive handle and is reused by the next call, so callers neither
    // free nor keep it.
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(a, &header);
    if (status == ARCHIVE_EOF) {
        return nullptr;
    }
    // A warning still leaves a usable header, so only worse results stop the reading.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        fail(a, archivePath);
    }
    return header;
}

// Reads the whole archive once, writing nothing: its entries and what their data unpacks to,
// each against the limits. A size the header claims counts at once, so a bomb that says what it
// is costs no inflating.
void measure(const QString& archivePath, const ZipArchive::Limits& limits) {
    const auto a = openForReading(archivePath);
    Budget budget{archivePath, limits};
    // Claimed sizes are summed apart from the bytes really read. In one sum, an honest 300 MiB
    // archive would count as 600 MiB and break a 512 MiB limit.
    qint64 claimed = 0;
    while (archive_entry* header = nextHeader(a.get(), archivePath)) {
        budget.entry();
        if (archive_entry_size_is_set(header)) {
            // A negative claim counts as zero, so it cannot lower the sum and make room for other
            // entries.
            claimed += std::max<la_int64_t>(archive_entry_size(header), 0);
            if (claimed > limits.totalBytes) {
                refuse(archivePath, limits);
            }
        }
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Inflates the entry without keeping it, which also covers entries whose header claims no
        // size or too small a one.
        for (;;) {
            const int status = archive_read_data_block(a.get(), &data, &size, &offset);
            if (status == ARCHIVE_EOF) {
                break;
            }
            if (status != ARCHIVE_OK) {
                fail(a.get(), archivePath);
            }
            budget.take(static_cast<qint64>(size));
        }
    }
}

void unpackFile(archive* a, const QString& path, Budget& budget) {
    // An archive may list a file without listing its folder first, so the parents are made here.
    if (!QDir().mkpath(QFileInfo(path).path())) {
        throw ArchiveError(("cannot create the folder of " + path).toStdString());
    }
    // A stale entry of that name (an earlier duplicate) is replaced, never written through.
    QFile::remove(path);
    QFile target(path);
    // NewOnly makes the open fail if something still stands at the path after the removal.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        failFile(target, QStringLiteral("cannot write"));
    }
    target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(a, &data, &size, &offset);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            fail(a, path);
        }
        // Counted before writing, so the block that passes the limit never reaches the disk.
        budget.take(static_cast<qint64>(size));
        // Each block carries its own offset in the file, so the position is set every time; a
        // short write counts as a failure.
        if (!target.seek(offset) || target.write(static_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            failFile(target, QStringLiteral("cannot write"));
        }
    }
}

}  // namespace

namespace ZipArchive {

void write(const QString& archivePath, const std::vector<Entry>& entries) {
    std::unique_ptr<archive, WriteCloser> a(archive_write_new());
    // The format and its options must be set before the archive is opened. The option stores entry
    // names as UTF-8.
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK || archive_write_set_options(a.get(), "zip:hdrcharset=UTF-8") != ARCHIVE_OK) {
        fail(a.get(), archivePath);
    }
    if (archive_write_open_filename(a.get(), QFile::encodeName(archivePath).constData()) != ARCHIVE_OK) {
        fail(a.get(), archivePath);
    }
    for (const auto& entry : entries) {
        addFile(a.get(), entry);
    }
    // Closing writes the zip's central directory, so it can still fail. It is called here because
    // the deleter ignores the result of its own call.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        fail(a.get(), archivePath);
    }
}

// Resolves the name on a stack of segments: "a/./b/../c.txt" keeps a, pushes and pops b, and gives
// "a/c.txt". Skipping empty parts turns "a//b/" into "a/b".
std::optional<QString> normalisedName(const QString& name) {
    if (name.startsWith(u'/')) {
        return std::nullopt;
    }
    QStringList kept;
    for (const auto& segment : name.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == QStringLiteral(".")) {
            continue;
        }
        if (segment == QStringLiteral("..")) {
            // A ".." with nothing to cancel is kept, so such segments can only stand at the front
            // and the check of the first one below is enough: "a/../../b" becomes "..", "b" and is
            // refused.
            if (kept.isEmpty() || kept.back() == QStringLiteral("..")) {
                kept.append(segment);
            } else {
                kept.removeLast();
            }
            continue;
        }
        kept.append(segment);
    }
    // Qt takes a path starting with ":" for one of its resources, which is absolute to it.
    if (kept.isEmpty() || kept.front() == QStringLiteral("..") || kept.front().startsWith(u':')) {
        return std::nullopt;
    }
    return kept.join(u'/');
}

void extract(const QString& archivePath, const QString& folder, Limits limits) {
    // Runs before the folder is created, so a refused archive leaves the disk untouched.
    measure(archivePath, limits);
    const auto a = openForReading(archivePath);
    if (!QDir().mkpath(folder)) {
        throw ArchiveError(("cannot create " + folder).toStdString());
    }
    // Joined as plain text: QDir::filePath would return a ":/…" name as it is, as a resource path.
    const QString root = QFileInfo(folder).absoluteFilePath() + u'/';
    // The archive may have changed since it was measured: the bound holds while writing too.
    Budget budget{archivePath, limits};
    while (archive_entry* header = nextHeader(a.get(), archivePath)) {
        // Skipped entries count towards the limit as well.
        budget.entry();
        const char* utf8 = archive_entry_pathname_utf8(header);
        const char* raw = utf8 ? utf8 : archive_entry_pathname(header);
        const auto name = normalisedName(QString::fromUtf8(raw ? raw : ""));
        const auto type = archive_entry_filetype(header);
        // A hard link can carry the type of a regular file, so the link targets are checked
        // besides the type.
        const bool isLink = archive_entry_hardlink(header) != nullptr || archive_entry_symlink(header) != nullptr || type == AE_IFLNK;
        if (!name || isLink) {
            continue;
        }
        // An entry with no type set (0) is unpacked as a plain file; other kinds, such as devices
        // and pipes, match neither branch and are passed over.
        if (type == AE_IFDIR) {
            QDir().mkpath(root + *name);
        } else if (type == AE_IFREG || type == 0) {
            unpackFile(a.get(), root + *name, budget);
        }
    }
}

}  // namespace ZipArchive
