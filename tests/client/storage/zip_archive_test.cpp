/*
 * Checks which names and sizes an archive may have when it is unpacked. Names are reduced to a
 * clean relative path first, and those that would leave the target folder are dropped while the
 * rest of the archive still unpacks. Size and entry bounds work differently: exceeding one rejects
 * the whole archive with an `ArchiveError` before the target folder exists. The tests build small
 * archives in a scratch folder, extract them, and compare what is on disk.
 */
#include "storage/zip_archive.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/fixtures.h"
#include "support/test_zip.h"
#include "support/working_folder.h"

namespace {

// Every file and folder under `folder`, relative to it, sorted.
std::vector<QString> entriesUnder(const QString& folder) {
    std::vector<QString> entries;
    // Hidden and system entries are asked for explicitly, since the iterator would otherwise leave
    // them out and a stray dot file would go unnoticed. Sorting below is needed because the
    // iteration order is not defined.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.push_back(QDir(folder).relativeFilePath(it.next()));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(ZipArchive, NormalisedNames) {
    struct Case {
        const char* name;
        std::optional<QString> normalised;
    };
    // Dots are resolved before the name is judged: "a/../b" becomes "b", while "a/../../x" climbs
    // above the start and has no result. Names that reduce to nothing, such as "a/..", have none
    // either. "..a" is an ordinary name. The colon rule also applies to the reduced form, so
    // "a/../:w" is refused as ":w", but "a/:b" stays.
    const std::vector<Case> cases{
        {"a/../b", QStringLiteral("b")},  {"./a//b/", QStringLiteral("a/b")}, {"../x", std::nullopt},
        {"a/../../x", std::nullopt},      {"/tmp/x", std::nullopt},           {"", std::nullopt},
        {".", std::nullopt},              {"a/..", std::nullopt},             {"..a/b", QStringLiteral("..a/b")},
        // A first component starting with ":" is a Qt resource path.
        {":", std::nullopt},              {":/a/b/f", std::nullopt},          {":x/y", std::nullopt},
        {"./:/z", std::nullopt},          {"a/../:w", std::nullopt},          {"a/:b", QStringLiteral("a/:b")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZipArchive::normalisedName(QString::fromLatin1(c.name)), c.normalised) << c.name;
    }
}

TEST(ZipArchive, ColonNamesWriteNothingOutsideTheFolder) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // A folder of its own for the current directory, so that anything written relative to it shows
    // up apart from the restore folder.
    const QString working = scratch.filePath(QStringLiteral("working"));
    ASSERT_TRUE(QDir().mkpath(working));
    const QString archive = scratch.filePath(QStringLiteral("colon.zip"));
    writeTestZip(archive, {
                              {":/a/b/f", "resource path", {}, {}},
                              {":", "bare colon", {}, {}},
                              {":x/y", "colon head", {}, {}},
                              {":/x/", {}, {}, {}},  // a folder entry
                              {"./:/z", "dotted", {}, {}},
                              {"a/../:/w", "climbed back", {}, {}},
                              {"ok/:/f", "inner colon", {}, {}},
                              {"ok/f", "landed", {}, {}},
                          });
    const QString restore = scratch.filePath(QStringLiteral("restore"));
    {
        // The scope covers just the extraction; the paths used are absolute, so they mean the same
        // inside and outside it.
        const WorkingFolder elsewhere(working);
        ZipArchive::extract(archive, restore);
    }
    EXPECT_EQ(entriesUnder(working), std::vector<QString>{});
    // Of the eight entries only the two under "ok/" land, and the other six are passed over
    // without an exception. The listing starts at the scratch folder to catch writes beside the
    // restore folder as well.
    EXPECT_EQ(entriesUnder(scratch.path()),
              (std::vector<QString>{QStringLiteral("colon.zip"), QStringLiteral("restore"), QStringLiteral("restore/ok"),
                                    QStringLiteral("restore/ok/:"), QStringLiteral("restore/ok/:/f"),
                                    QStringLiteral("restore/ok/f"), QStringLiteral("working")}));
    QFile landed(restore + QStringLiteral("/ok/f"));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), "landed");
}

// An archive beyond the bounds is refused before anything is written; one at them unpacks.
TEST(ZipArchive, AnArchiveBeyondTheBoundsIsRefusedBeforeAnythingIsWritten) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString archive = scratch.filePath(QStringLiteral("three.zip"));
    // The unpacked sizes are 100 + 0 + 50 = 150 bytes in three entries: the folder adds no bytes
    // but does count as an entry. Both bounds are inclusive, so 150 and 3 pass, while 149 or 2
    // refuse.
    writeTestZip(archive, {{"a", std::string(100, 'a'), {}, {}}, {"d/", {}, {}, {}}, {"d/b", std::string(50, 'b'), {}, {}}});
    const struct {
        const char* what;
        ZipArchive::Limits limits;
        bool refused;
    } cases[] = {
        {"at both bounds", {.totalBytes = 150, .entries = 3}, false},
        {"one byte short", {.totalBytes = 149, .entries = 3}, true},
        {"one entry short", {.totalBytes = 150, .entries = 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own target, so the existence check below cannot be answered by a
        // folder from an earlier case.
        const QString restore = scratch.filePath(QStringLiteral("restore-") + QString::fromLatin1(c.what));
        bool refused = false;
        try {
            ZipArchive::extract(archive, restore, c.limits);
        } catch (const ArchiveError& e) {
            refused = true;
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("refused"))) << e.what();
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(QFileInfo::exists(restore), !c.refused) << "a refused archive writes not even its folder";
    }
}

// A few hundred bytes that unpack to 600 MiB: refused on what its entries claim, at once.
TEST(ZipArchive, AZipBombIsRefusedUnderTheDefaultBounds) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString bomb = QString::fromStdString(fixturePath("backup/zip_bomb_600_mib.zip"));
    // Makes sure the fixture is still a tiny file, so that the refusal comes from the unpacked
    // size and not from the archive's own.
    ASSERT_LT(QFileInfo(bomb).size(), 4096);
    const QString restore = scratch.filePath(QStringLiteral("restore"));
    // No limits are passed, so the defaults decide.
    EXPECT_THROW(ZipArchive::extract(bomb, restore), ArchiveError);
    EXPECT_FALSE(QFileInfo::exists(restore));
}

}  // namespace
