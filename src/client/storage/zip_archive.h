#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Zip archives with UTF-8 entry names, through libarchive. Synchronous; callers run them on a
// worker. Failures are ArchiveError with the archive library's own text.
namespace ZipArchive {

// One file to archive: its name inside the archive and the file it is read from.
struct Entry {
    QString name;
    QString sourcePath;
};

// Writes a new archive at `archivePath` holding the entries in order.
void write(const QString& archivePath, const std::vector<Entry>& entries);

// The entry name as it is unpacked: "." and ".." segments resolved by POSIX rules; none for
// a name that is empty, absolute, still climbs out of the folder or starts with ":" (a Qt
// resource path).
std::optional<QString> normalisedName(const QString& name);

// The most an unpacking may hold: a backup is a database and a few text files, so an archive
// beyond either bound is refused as it is, whatever it claims.
struct Limits {
    qint64 totalBytes = 512LL * 1024 * 1024;
    qint64 entries = 10'000;
};

// Unpacks every plain file and folder of the archive into `folder` (created with its parents)
// under its normalised name. Entries without a normalised name, and link entries (symbolic and
// hard), are skipped: nothing is written outside `folder`. An archive whose entries would unpack
// beyond `limits` is refused before anything is written (its entries are counted and its data
// read through once first), and the bound holds again while the files are written.
void extract(const QString& archivePath, const QString& folder, Limits limits = {});

}  // namespace ZipArchive

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
