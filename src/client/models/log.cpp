/*
 * Filters the log entries for display in one pass, copying those that pass both the keyword test
 * and the query test.
 */
#include "models/log.h"

namespace {

QString levelName(LogLevel level) {
    const auto name = enumName(level);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

namespace LogsStateExt {

std::vector<Log> list(const LogsState& state) {
    const QString query = state.query.toLower();
    std::vector<Log> out;
    for (const auto& log : state.logs) {
        const QString level = levelName(log.logLevel);
        const bool keywordsMatch = std::ranges::all_of(state.keywords, [&](const QString& k) { return k == level; });
        // An empty query is contained in every text, so it lets through all entries that the
        // keywords accept.
        if (keywordsMatch && (log.payload.toLower().contains(query) || level.contains(query))) {
            out.push_back(log);
        }
    }
    return out;
}

}  // namespace LogsStateExt
