#pragma once

#include <QtCore/QString>

#include <vector>

#include "common/log_entry.h"
#include "common/record.h"
#include "enum/core_enums.h"

// The state of the log view: the entries and what filters them.
struct LogsState {
    std::vector<Log> logs;
    std::vector<QString> keywords;
    QString query;
    bool autoScrollToEnd = true;
    bool operator==(const LogsState&) const = default;
};

template <>
struct record::Schema<LogsState> {
    static constexpr std::string_view name = "LogsState";
    static const auto& fields() {
        static const auto f = std::tuple{field("logs", &LogsState::logs).notInJson(),
                                         field("keywords", &LogsState::keywords).notInJson(),
                                         field("query", &LogsState::query).notInJson(),
                                         field("autoScrollToEnd", &LogsState::autoScrollToEnd).notInJson()};
        return f;
    }
};

namespace LogsStateExt {
// The entries the log view shows, in order: every keyword equals the entry's level name (no
// keyword keeps all, two different ones keep none), and the lower-cased query is found in the
// lower-cased payload or in the level name.
std::vector<Log> list(const LogsState& state);
}  // namespace LogsStateExt
