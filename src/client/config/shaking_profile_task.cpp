#include "config/shaking_profile_task.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include "common/async/worker.h"

namespace {

// The folder of the profiles' provider caches, inside the profiles folder.
constexpr auto PROVIDERS_FOLDER = "providers";

void collect(const QString& folder, const std::vector<qint64>& ids, std::vector<QString>& out) {
    QSet<QString> owners;
    for (const qint64 id : ids) {
        owners.insert(QString::number(id));
    }
    // Links are listed as links (System) and never taken as the files or folders they point to.
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto& entry : entries) {
        if (entry.isSymLink() || !entry.isFile()) {
            continue;
        }
        if (!owners.contains(entry.completeBaseName())) {
            out.push_back(entry.filePath());
        }
    }
}

}  // namespace

std::vector<QString> shakingProfile(ShakingInput input) {
    std::vector<QString> paths;
    collect(input.profilesDir, input.profileIds, paths);
    collect(QDir(input.profilesDir).filePath(QString::fromLatin1(PROVIDERS_FOLDER)), input.profileIds, paths);
    collect(input.scriptsDir, input.scriptIds, paths);
    return paths;
}

QCoro::Task<std::vector<QString>> shakingProfileTask(ShakingInput input) { return runJob(&shakingProfile, std::move(input)); }
