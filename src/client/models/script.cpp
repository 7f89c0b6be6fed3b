/*
 * Derives a script's file name from its id and looks scripts up by id.
 */
#include "models/script.h"

#include <algorithm>

namespace ScriptExt {

QString fileName(const Script& script) { return QString::number(script.id) + QStringLiteral(".js"); }

}  // namespace ScriptExt

namespace ScriptsExt {

std::optional<Script> get(const std::vector<Script>& scripts, std::optional<qint64> id) {
    if (!id) {
        return std::nullopt;
    }
    // The match is returned as a copy, independent of later changes to the list.
    const auto it = std::ranges::find(scripts, *id, &Script::id);
    return it == scripts.end() ? std::nullopt : std::optional<Script>(*it);
}

}  // namespace ScriptsExt
