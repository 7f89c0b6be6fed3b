/*
 * Writes and reads zip archives through libarchive, holding each entry's content whole in memory.
 * The writer picks the entry's type from its link targets and name, then sends header and data in
 * list order. The reader collects names and contents until libarchive returns something other than
 * ARCHIVE_OK.
 */
#include "support/test_zip.h"

#include <QtCore/QFile>

#include <archive.h>
#include <archive_entry.h>

void writeTestZip(const QString& path, const std::vector<TestZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    for (const auto& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.name.c_str());
        archive_entry_set_perm(header, 0644);
        // The first match decides: a symlink target wins over a hard-link target, and either wins
        // over a trailing slash in the name.
        if (!entry.symlinkTarget.empty()) {
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_symlink(header, entry.symlinkTarget.c_str());
            archive_entry_set_size(header, 0);
        } else if (!entry.hardlinkTarget.empty()) {
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_hardlink(header, entry.hardlinkTarget.c_str());
            archive_entry_set_size(header, 0);
        } else if (entry.name.ends_with('/')) {
            archive_entry_set_filetype(header, AE_IFDIR);
            archive_entry_set_perm(header, 0755);
            archive_entry_set_size(header, 0);
        } else {
            archive_entry_set_filetype(header, AE_IFREG);
            // The size belongs to the header, so it must be set before the header is written and
            // the data follows.
            archive_entry_set_size(header, static_cast<la_int64_t>(entry.bytes.size()));
        }
        archive_write_header(a, header);
        if (!entry.bytes.empty()) {
            archive_write_data(a, entry.bytes.data(), entry.bytes.size());
        }
        archive_entry_free(header);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<std::pair<std::string, std::string>> readTestZip(const QString& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // An archive that cannot be opened gives an empty list, just as one without entries does.
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) == ARCHIVE_OK) {
        archive_entry* header = nullptr;
        while (archive_read_next_header(a, &header) == ARCHIVE_OK) {
            std::string content;
            char buffer[8192];
            la_ssize_t n = 0;
            // Zero marks the end of the entry and a negative count an error; both end the loop,
            // keeping what was read so far. An entry of 20000 bytes needs at least three reads.
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
                content.append(buffer, static_cast<std::size_t>(n));
            }
            // The name is copied here because the header belongs to the archive and is reused for
            // the next entry. Repeated names stay separate entries.
            entries.emplace_back(archive_entry_pathname(header), std::move(content));
        }
    }
    archive_read_free(a);
    return entries;
}
