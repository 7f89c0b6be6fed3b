// Restoring a backup archive: whatever the archive holds, the restore writes only into its
// restore folder and the support folder, unpacks no link, and writes a bounded amount.
//
// An input that starts with "PK" is the archive itself. Any other input describes one, a line an
// entry, which the target writes with the tests' zip writer:
//   F <name>[<TAB><content>]   a file ("\n" and "\\" in the content are a line feed and a
//                              backslash; "$DB" is a real backup database with profile 42 and
//                              script 7)
//   D <name>                   a folder
//   L <name><TAB><target>      a symbolic link
//   H <name><TAB><target>      a hard link
// In names and targets "$ROOT" is the absolute path of the folder that holds every folder of the
// run, so absolute names can aim at places the check watches.
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "qt_support.h"
#include "storage/backup_tasks.h"
#include "support/test_zip.h"
#include "support/working_folder.h"

namespace {

using fuzz::shown;

// What a restore may write at most from one small archive.
constexpr qint64 MAX_WRITTEN = 64LL * 1024 * 1024;
// Text the check expects unchanged in the folder outside everything.
constexpr std::string_view SENTINEL = "must stay";


std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string withRoot(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find("$ROOT")) != std::string::npos;) {
        text.replace(at, 5, root);
    }
    return text;
}

// A backup database: profile 42 using script 7, a rule linked to it. Made once, kept as bytes.
const std::string& backupDatabase() {
    static const std::string bytes = [] {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("database.sqlite"));
        {
            Database database([path] { return path; });
            Profile profile;
            profile.id = 42;
            profile.label = QStringLiteral("kept");
            profile.scriptId = 7;
            const Script script{7, QStringLiteral("script"), WallTime{}};
            const Rule rule{100, QStringLiteral("DOMAIN,example.com,DIRECT"), std::nullopt};
            const ProfileRuleLink link{42, 100, RuleScene::added, QStringLiteral("a0")};
            fuzz::runToEnd(database.restore({profile}, {script}, {rule}, {link}, true));
            fuzz::runToEnd(database.close());
        }
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly), "the backup database was not made");
        return file.readAll().toStdString();
    }();
    return bytes;
}

std::vector<TestZipEntry> entriesOf(std::string_view input, const std::string& root) {
    std::vector<TestZipEntry> entries;
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.size() < 2 || line[1] != ' ' || std::string_view("FDLH").find(line[0]) == std::string_view::npos) {
            continue;
        }
        const std::string_view rest = line.substr(2);
        const std::size_t tab = rest.find('\t');
        TestZipEntry entry{withRoot(std::string(rest.substr(0, tab)), root), {}, {}, {}};
        const std::string_view payload = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        switch (line[0]) {
        case 'F':
            entry.bytes = payload == "$DB" ? backupDatabase() : withRoot(unescaped(payload), root);
            break;
        case 'D':
            entry.name += entry.name.ends_with('/') ? "" : "/";
            break;
        case 'L':
            entry.symlinkTarget = withRoot(std::string(payload), root);
            break;
        default:
            entry.hardlinkTarget = withRoot(std::string(payload), root);
            break;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

enum class Kind { folder, file, link, other };

struct Node {
    Kind kind;
    qint64 size;
    bool operator==(const Node&) const = default;
};

// Every path under `folder` (links not followed), relative to `folder`.
std::map<QString, Node> treeOf(const QString& folder) {
    std::map<QString, Node> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const Kind kind = info.isSymLink() ? Kind::link : info.isDir() ? Kind::folder : info.isFile() ? Kind::file : Kind::other;
        tree[root.relativeFilePath(path)] = Node{kind, kind == Kind::file ? info.size() : 0};
    }
    return tree;
}

bool isInside(const QString& relative, const QString& folder) { return relative == folder || relative.startsWith(folder + u'/'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    const std::string_view input = fuzz::textOf(data, size);
    const bool rawArchive = input.starts_with("PK");
    if (!rawArchive) {
        backupDatabase();  // made before the watched folders exist
    }

    // root/ holds: work/ (the working folder), a/b/restore/ (deep, so climbing names stay in
    // root/), support/, outside/ with a sentinel file, and the archive.
    QTemporaryDir root;
    FUZZ_CHECK(root.isValid(), "no temporary folder");
    const QDir rootDir(root.path());
    for (const char* folder : {"work", "a/b", "support", "outside"}) {
        rootDir.mkpath(QString::fromLatin1(folder));
    }
    {
        QFile sentinel(rootDir.filePath(QStringLiteral("outside/keep")));
        FUZZ_CHECK(sentinel.open(QIODevice::WriteOnly) && sentinel.write(SENTINEL.data(), SENTINEL.size()) == qint64(SENTINEL.size()),
                   "no sentinel");
    }
    const QString archivePath = rootDir.filePath(QStringLiteral("backup.zip"));
    if (rawArchive) {
        QFile archive(archivePath);
        FUZZ_CHECK(archive.open(QIODevice::WriteOnly) && archive.write(input.data(), qint64(input.size())) == qint64(input.size()),
                   "cannot write the archive");
    } else {
        writeTestZip(archivePath, entriesOf(input, root.path().toStdString()));
    }
    const auto before = treeOf(root.path());

    qint64 nextId = 1000;
    RestoreInput restore{archivePath, rootDir.filePath(QStringLiteral("a/b/restore")), rootDir.filePath(QStringLiteral("support")),
                         WallTime{}, [&nextId] { return nextId++; }};
    std::string outcome = "restored";
    {
        const WorkingFolder working(rootDir.filePath(QStringLiteral("work")));
        try {
            fuzz::runToEnd(restoreTask(std::move(restore)));
        } catch (const std::exception& error) {
            outcome = std::string("failed: ") + error.what();  // a refused archive is an answer too
        }
    }

    const auto after = treeOf(root.path());
    qint64 written = 0;
    for (const auto& [path, node] : after) {
        const bool allowed = isInside(path, QStringLiteral("a/b/restore")) || isInside(path, QStringLiteral("support"));
        const auto old = before.find(path);
        FUZZ_CHECK(allowed || (old != before.end() && old->second == node),
                   "the restore (" + outcome + ") wrote " + shown(path.toStdString()) + " outside its folders");
        FUZZ_CHECK(node.kind != Kind::link || !allowed, "the restore (" + outcome + ") unpacked the link " + shown(path.toStdString()));
        if (allowed && node.kind == Kind::file) {
            struct stat status {};
            const QByteArray local = QFile::encodeName(rootDir.filePath(path));
            FUZZ_CHECK(lstat(local.constData(), &status) == 0 && status.st_nlink == 1,
                       "the restore (" + outcome + ") unpacked the hard link " + shown(path.toStdString()));
            written += node.size;
        }
    }
    FUZZ_CHECK(written <= MAX_WRITTEN, "the restore (" + outcome + ") wrote " + std::to_string(written) + " bytes");
    QFile sentinel(rootDir.filePath(QStringLiteral("outside/keep")));
    FUZZ_CHECK(sentinel.open(QIODevice::ReadOnly) && sentinel.readAll().toStdString() == SENTINEL,
               "the restore (" + outcome + ") changed a file outside its folders");
    return 0;
}
