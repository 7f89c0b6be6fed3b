// Provider paths as the core reports them, judged against a profile's providers folder that
// holds a folder, a file and a symbolic link leading out. A path is accepted only when what it
// resolves to is a file below the folder, links followed; the input is tried as given and under
// the folder.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "pages/proxies/providers_sheet.h"

namespace {

struct ProviderPathFolders {
    QTemporaryDir root;
    QString folder;
    ProviderPathFolders() {
        folder = root.path() + QStringLiteral("/profiles/providers/7");
        QDir().mkpath(folder + QStringLiteral("/proxies"));
        QDir().mkpath(root.path() + QStringLiteral("/profiles/providers/8"));
        QFile file(folder + QStringLiteral("/proxies/a.yaml"));
        file.open(QIODevice::WriteOnly);
        QFile::link(root.path() + QStringLiteral("/profiles"), folder + QStringLiteral("/out"));
        QFile::link(folder + QStringLiteral("/proxies"), folder + QStringLiteral("/back"));
    }
};

const ProviderPathFolders& providerPathFolders() {
    static const ProviderPathFolders folders;
    return folders;
}

// What an accepted path must be: resolved (resolving it again changes nothing), below the
// folder's resolved path by at least one name, and no folder.
void checkProviderPath(const QString& path) {
    const ProviderPathFolders& f = providerPathFolders();
    const auto target = providers_sheet::sideLoadTarget(path, f.folder);
    if (!target) {
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::canonical(fs::path(f.folder.toStdString()));
    const fs::path resolved(target->toStdString());
    FUZZ_CHECK(fs::weakly_canonical(resolved, error) == resolved && !error, target->toStdString());
    const std::string baseText = base.string() + "/";
    FUZZ_CHECK(resolved.string().starts_with(baseText) && resolved.string().size() > baseText.size(), target->toStdString());
    FUZZ_CHECK(!fs::is_directory(resolved, error), target->toStdString());
    for (const auto& part : resolved) {
        FUZZ_CHECK(part != ".." && part != ".", target->toStdString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    if (bytes.find('\0') != std::string_view::npos) {
        return 0;
    }
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    checkProviderPath(text);
    checkProviderPath(providerPathFolders().folder + u'/' + text);
    return 0;
}
