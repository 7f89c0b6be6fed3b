#include "storage/zip_archive.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/test_zip.h"
#include "support/working_folder.h"

namespace {

// Every file and folder under `folder`, relative to it, sorted.
std::vector<QString> entriesUnder(const QString& folder) {
    std::vector<QString> entries;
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
        const WorkingFolder elsewhere(working);
        ZipArchive::extract(archive, restore);
    }
    EXPECT_EQ(entriesUnder(working), std::vector<QString>{});
    EXPECT_EQ(entriesUnder(scratch.path()),
              (std::vector<QString>{QStringLiteral("colon.zip"), QStringLiteral("restore"), QStringLiteral("restore/ok"),
                                    QStringLiteral("restore/ok/:"), QStringLiteral("restore/ok/:/f"),
                                    QStringLiteral("restore/ok/f"), QStringLiteral("working")}));
    QFile landed(restore + QStringLiteral("/ok/f"));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), "landed");
}

}  // namespace
