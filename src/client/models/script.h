#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/record.h"

// An override script a profile can use instead of added rules: a JavaScript program whose
// `main` receives the core configuration and returns a changed one. The program text lies in
// its file, "scripts/<id>.js"; the record holds its identity and label.
struct Script {
    qint64 id = 0;
    QString label;
    WallTime lastUpdateTime{};
    bool operator==(const Script&) const = default;
};

template <>
struct record::Schema<Script> {
    static constexpr std::string_view name = "Script";
    static const auto& fields() {
        static const auto f = std::tuple{field("id", &Script::id), field("label", &Script::label),
                                         field("lastUpdateTime", &Script::lastUpdateTime)};
        return f;
    }
};

namespace ScriptExt {

// "<id>.js".
QString fileName(const Script& script);

}  // namespace ScriptExt

namespace ScriptsExt {

// The first script with that id; none for an absent id or no match.
std::optional<Script> get(const std::vector<Script>& scripts, std::optional<qint64> id);

}  // namespace ScriptsExt
