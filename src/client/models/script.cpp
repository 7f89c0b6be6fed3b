#include "models/script.h"

#include <QtCore/QFile>

#include <algorithm>

#include "storage/app_path.h"

namespace ScriptExt {

QString fileName(const Script& script) { return QString::number(script.id) + QStringLiteral(".js"); }

QString path(const Script& script, const AppPath& paths) { return paths.getScriptPath(QString::number(script.id)); }

std::optional<QString> content(const Script& script, const AppPath& paths) {
    QFile file(path(script, paths));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace ScriptExt

namespace ScriptsExt {

std::optional<Script> get(const std::vector<Script>& scripts, std::optional<qint64> id) {
    if (!id) {
        return std::nullopt;
    }
    const auto it = std::ranges::find(scripts, *id, &Script::id);
    return it == scripts.end() ? std::nullopt : std::optional<Script>(*it);
}

}  // namespace ScriptsExt
