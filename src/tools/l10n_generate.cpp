// Writes the text accessor from the English catalogue and the list of its accessors, so that the
// accessor's English defaults and the catalogue are one source and a misspelt key does not
// compile.
//
//   l10n_generate <messages_en.json> <accessors.json> <app_localizations.h.in> <out.h> <out.cpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Names C++ or QObject keep for themselves: their accessors end with "_".
const std::set<std::string> RESERVED_NAMES = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
    "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private",
    "protected", "public", "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof",
    "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw",
    "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "wchar_t", "while", "xor", "xor_eq", "signals", "slots", "emit", "foreach",
    // QObject's own members.
    "connect", "disconnect", "parent", "children", "event", "thread", "property", "sender", "destroyed",
    "deleteLater", "tr", "objectName", "metaObject", "blockSignals", "dumpObjectInfo", "dumpObjectTree",
    "installEventFilter", "removeEventFilter", "setParent", "startTimer", "killTimer", "inherits", "isWidgetType",
    "isWindowType", "findChild", "findChildren", "setProperty", "receivers", "signalsBlocked", "moveToThread",
    "bindingStorage", "isSignalConnected", "senderSignalIndex", "eventFilter", "timerEvent", "childEvent",
    "customEvent", "connectNotify", "disconnectNotify", "dynamicPropertyNames",
    // The accessor's own members.
    "load", "locale", "lookup", "message", "plural", "textForKey", "fixedText", "messages", "textsChanged",
    "localeChanged"};
// QML reads every text by its key: moc takes keywords as property names.
std::string cppName(const std::string& key) { return RESERVED_NAMES.count(key) ? key + "_" : key; }

// A C++ UTF-16 literal of a UTF-8 text: ASCII as it is, the rest as universal character names.
std::string literal(const std::string& text) {
    std::string out = "QStringLiteral(u\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        int extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c >> 4) == 0xE) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        for (int k = 1; k <= extra; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        char buffer[16];
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
            out += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(cp));
            out += buffer;
        }
    }
    return out + "\")";
}

Json readJson(const char* path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error(std::string("cannot read ") + path);
    }
    return Json::parse(in);
}

std::string readText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void replace(std::string& text, const std::string& mark, const std::string& with) {
    const auto at = text.find(mark);
    if (at == std::string::npos) {
        throw std::runtime_error("the template lacks " + mark);
    }
    text.replace(at, mark.size(), with);
}

// Writes `text` unless the file already holds it, so that an unchanged output rebuilds nothing.
void writeIfChanged(const char* path, const std::string& text) {
    if (readText(path) == text) {
        return;
    }
    std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: l10n_generate messages_en.json accessors.json template.h.in out.h out.cpp\n";
        return 2;
    }
    try {
        const Json catalogue = readJson(argv[1]);
        const Json accessors = readJson(argv[2]);
        std::map<std::string, Json> english;
        for (const auto& pair : catalogue) {
            const std::string key = pair.at(0).get<std::string>();
            if (!english.emplace(key, pair.at(1)).second) {
                throw std::runtime_error("doubled key " + key);
            }
        }
        const auto valueOf = [&](const std::string& key) -> const Json& {
            const auto it = english.find(key);
            if (it == english.end()) {
                throw std::runtime_error("no English text for " + key);
            }
            return it->second;
        };

        std::string properties;
        std::string declarations;
        std::string definitions;
        std::string table;
        for (const auto& keyJson : accessors.at("getters")) {
            const std::string key = keyJson.get<std::string>();
            const Json& value = valueOf(key);
            if (!value.is_string()) {
                throw std::runtime_error(key + " is a getter but not a plain text");
            }
            const std::string name = cppName(key);
            properties += "    Q_PROPERTY(QString " + key + " READ " + name + " NOTIFY textsChanged)\n";
            declarations += "    QString " + name + "() const;\n";
            definitions += "QString AppLocalizations::" + name + "() const { return message(" +
                           literal(value.get<std::string>()) + ", " + literal(key) + "); }\n";
            table += "        {" + literal(key) + ", " + literal(value.get<std::string>()) + "},\n";
        }
        for (const auto& [key, kinds] : accessors.at("methods").items()) {
            const Json& value = valueOf(key);
            if (!value.is_object()) {
                throw std::runtime_error(key + " is a method but not a function");
            }
            const std::string name = cppName(key);
            std::string parameters;
            std::string arguments;
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                const std::string kind = kinds[i].get<std::string>();
                const std::string argument = "a" + std::to_string(i);
                parameters += (i ? ", " : "") + std::string(kind == "int" ? "qint64 " : "const QString& ") + argument;
                arguments += (i ? ", " : "") + (kind == "int" ? "MessageArgument(static_cast<double>(" + argument + "))"
                                                              : "MessageArgument(" + argument + ")");
            }
            if (kinds.empty()) {
                // The message keeps its placeholder; the accessor fills it with nothing.
                arguments = "MessageArgument(QString())";
            }
            if (static_cast<int>(std::max<std::size_t>(kinds.size(), 1)) != value.at("args").get<int>()) {
                throw std::runtime_error(key + " takes another number of arguments than its function");
            }
            declarations += "    Q_INVOKABLE QString " + name + "(" + parameters + ") const;\n";
            definitions += "QString AppLocalizations::" + name + "(" + parameters + ") const {\n";
            if (value.contains("plural")) {
                if (kinds.size() != 1 || kinds[0] != "int") {
                    throw std::runtime_error(key + " is a count message without a count");
                }
                definitions += "    static const PluralForms forms{\n";
                for (const auto& [category, form] : value.at("plural").items()) {
                    definitions += "        {" + literal(category) + ", " + literal(form.get<std::string>()) + "},\n";
                }
                definitions += "    };\n    return plural(static_cast<double>(a0), forms, " + literal(key) + ");\n}\n";
            } else {
                definitions += "    const QList<MessageArgument> arguments{" + arguments + "};\n";
                definitions += "    return message(message_format::fill(" + literal(value.at("form").get<std::string>()) +
                               ", arguments), " + literal(key) + ", arguments);\n}\n";
            }
        }
        std::string fixedKeys;
        std::string fixedCases;
        for (const auto& keyJson : accessors.at("fixed")) {
            const std::string key = keyJson.get<std::string>();
            fixedKeys += "        " + key + ",\n";
            fixedCases += "        case FixedKey::" + key + ": return message(" + literal(valueOf(key).get<std::string>()) +
                          ", " + literal(key) + ");\n";
            table += "        {" + literal(key) + ", " + literal(valueOf(key).get<std::string>()) + "},\n";
        }
        for (const auto& keyJson : accessors.at("composed")) {
            valueOf(keyJson.get<std::string>());
        }

        std::string header = readText(argv[3]);
        replace(header, "@PROPERTIES@\n", properties);
        replace(header, "@FIXED_KEYS@\n", fixedKeys);
        replace(header, "@ACCESSORS@\n", declarations);
        writeIfChanged(argv[4], "// Generated by l10n_generate from messages_en.json and accessors.json; do not edit.\n" + header);

        std::string source = "// Generated by l10n_generate from messages_en.json and accessors.json; do not edit.\n";
        source += "#include \"l10n/app_localizations.h\"\n\n#include <QtCore/QHash>\n\n";
        source += definitions;
        source += "\nQString AppLocalizations::fixedText(FixedKey key) const {\n    switch (key) {\n" + fixedCases +
                  "    }\n    return {};\n}\n";
        source += "\nconst QString* AppLocalizations::englishDefault(const QString& key) {\n"
                  "    static const QHash<QString, QString> texts{\n" +
                  table +
                  "    };\n    const auto it = texts.constFind(key);\n    return it == texts.cend() ? nullptr : &*it;\n}\n";
        writeIfChanged(argv[5], source);
    } catch (const std::exception& e) {
        std::cerr << "l10n_generate: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
