/*
 * Rewrites a configuration map of the old layout into scripts, rules, links and profiles, and
 * exchanges the text identifiers for numbers. One IdTable serves the whole conversion, so the
 * order of the steps matters: settings are moved first, then scripts and rules get their numbers,
 * then profiles refer to them, and last the current profile is looked up. On the way, script texts
 * are written and profile files copied into the target folder under their new numbers. Unusable
 * script and profile entries are skipped, while a bad rule ends the conversion.
 */
#include "storage/old_to_now_task.h"

#include <QtCore/QDir>
#include <QtCore/QHash>

#include <stdexcept>
#include <string>

#include "common/file_ext.h"
#include "common/async/worker.h"
#include "common/qt_text.h"

namespace {

class OldLayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The test for the key must come before the access, because the const operator[] may only be used
// with a key that exists.
bool isText(const Json& map, const char* key) { return map.is_object() && map.contains(key) && map[key].is_string(); }

// A key that is present with null answers null, not the fallback. Callers here pass null as the
// fallback, so absent and null look the same to them.
Json valueOr(const Json& map, const char* key, Json fallback) {
    if (map.is_object()) {
        if (auto found = map.find(key); found != map.end()) {
            return *found;
        }
    }
    return fallback;
}

// Whether an old identifier may name a file: it comes from the stored map or from an archive.
bool isPlainName(const QString& id) {
    return !id.isEmpty() && id != QStringLiteral(".") && id != QStringLiteral("..") && !id.contains(u'/') && !id.contains(u'\\');
}

// `of` gives a number on first sight and repeats it later: if "a" got 5, asking again gives 5
// without a new identifier. `known` only looks up, for references that must not create anything.
// Scripts, rules and profiles share the table, so equal texts give equal numbers whatever they
// name.
class IdTable {
public:
    explicit IdTable(std::function<qint64()> newId) : _newId(std::move(newId)) {}

    qint64 of(const QString& old) {
        auto found = _ids.constFind(old);
        if (found != _ids.cend()) {
            return *found;
        }
        const qint64 id = _newId();
        _ids.insert(old, id);
        return id;
    }
    std::optional<qint64> known(const QString& old) const {
        auto found = _ids.constFind(old);
        return found == _ids.cend() ? std::nullopt : std::optional<qint64>(*found);
    }

private:
    std::function<qint64()> _newId;
    QHash<QString, qint64> _ids;
};

// An entry of a rule list with its "id" replaced; fails when the id is not a text.
Rule readRule(Json entry, IdTable& ids) {
    if (!isText(entry, "id")) {
        throw OldLayoutError("a rule's \"id\" is not a text: " + valueOr(entry, "id", Json()).dump());
    }
    entry["id"] = ids.of(utf8Text(entry["id"].get<std::string>()));
    return record::fromJson<Rule>(std::move(entry));
}

// Adds the new keys beside the old ones, which stay in the map. The top-level access control must
// be completed and copied into "vpnProps" before "accessControlProps" is taken from there:
// {"mode": "x"} with "isAccessControl" true ends up as {"mode": "x", "enable": true} under that
// key.
void moveSettings(Json& map) {
    if (map.contains("accessControl")) {
        Json& accessControl = map["accessControl"];
        accessControl["enable"] = valueOr(map, "isAccessControl", Json());
        if (map.contains("vpnProps")) {
            map["vpnProps"]["accessControl"] = accessControl;
        }
    }
    if (map.contains("vpnProps")) {
        Json& vpnProps = map["vpnProps"];
        vpnProps["accessControlProps"] = valueOr(vpnProps, "accessControl", Json());
    }
    map["davProps"] = valueOr(map, "dav", Json());
    Json appSetting = valueOr(map, "appSetting", Json());
    // With "appSetting" absent or null, "appSettingProps" still becomes an object, holding just a
    // null "restoreStrategy".
    if (appSetting.is_null()) {
        appSetting = Json::object();
    }
    appSetting["restoreStrategy"] = valueOr(appSetting, "recoveryStrategy", Json());
    map["appSettingProps"] = std::move(appSetting);
    map["proxiesStyleProps"] = valueOr(map, "proxiesStyle", Json());
}

std::vector<Script> convertScripts(const Json& map, const OldToNowInput& input, IdTable& ids) {
    Json list = valueOr(map, "scripts", Json());
    // The list under "scriptProps" counts only when the top-level one is absent, null or empty;
    // the two are not merged.
    if ((list.is_null() || list.empty()) && valueOr(map, "scriptProps", Json()).is_object()) {
        list = valueOr(map["scriptProps"], "scripts", Json());
    }
    std::vector<Script> scripts;
    if (!list.is_array()) {
        return scripts;
    }
    for (const auto& entry : list) {
        // Tested before `ids.of`, so a skipped script registers no number for a profile to find.
        if (!isText(entry, "id") || !isText(entry, "content") || !isText(entry, "label")) {
            continue;
        }
        const qint64 id = ids.of(utf8Text(entry["id"].get<std::string>()));
        const QString path = QDir(input.targetDir).filePath(QStringLiteral("scripts/%1.js").arg(id));
        // The text goes into the file alone; the record keeps the number, the label and the time
        // of the conversion.
        FileExt::safeWriteAsString(path, utf8Text(entry["content"].get<std::string>())).orThrow<OldLayoutError>();
        scripts.push_back(Script{id, utf8Text(entry["label"].get<std::string>()), input.now});
    }
    return scripts;
}

}  // namespace

MigrationData oldToNow(OldToNowInput input) {
    Json map = std::move(input.configMap);
    if (!map.is_object()) {
        throw OldLayoutError("the old configuration is not a map");
    }
    IdTable ids(input.newId);
    moveSettings(map);

    MigrationData data;
    data.scripts = convertScripts(map, input, ids);

    if (const Json rules = valueOr(map, "rules", Json()); rules.is_array()) {
        for (const auto& entry : rules) {
            Rule rule = readRule(entry, ids);
            // A link without a profile number stands for a rule of the top-level list.
            data.links.push_back(ProfileRuleLink{std::nullopt, rule.id, std::nullopt, std::nullopt});
            data.rules.push_back(std::move(rule));
        }
    }

    std::vector<Rule> addedRules;
    if (const Json profiles = valueOr(map, "profiles", Json()); profiles.is_array()) {
        // Taken by value, since the entry is rewritten below while `profiles` is const.
        for (Json entry : profiles) {
            if (!isText(entry, "id")) {
                continue;
            }
            const QString oldId = utf8Text(entry["id"].get<std::string>());
            const qint64 id = ids.of(oldId);
            entry["id"] = id;
            if (const Json overwrite = valueOr(entry, "overwrite", Json()); overwrite.is_object()) {
                if (const Json standard = valueOr(overwrite, "standardOverwrite", Json()); standard.is_object()) {
                    if (const Json added = valueOr(standard, "addedRules", Json()); added.is_array()) {
                        for (const auto& ruleEntry : added) {
                            Rule rule = readRule(ruleEntry, ids);
                            data.links.push_back(ProfileRuleLink{id, rule.id, RuleScene::added, std::nullopt});
                            addedRules.push_back(std::move(rule));
                        }
                    }
                    // Comes after the added rules, so a profile can also disable a rule it has
                    // just added. An identifier not yet in the table is dropped without an error.
                    if (const Json disabled = valueOr(standard, "disabledRuleIds", Json()); disabled.is_array()) {
                        for (const auto& old : disabled) {
                            const auto ruleId =
                                old.is_string() ? ids.known(utf8Text(old.get<std::string>())) : std::nullopt;
                            if (ruleId) {
                                data.links.push_back(ProfileRuleLink{id, *ruleId, RuleScene::disabled, std::nullopt});
                            }
                        }
                    }
                }
                if (const Json scriptOverwrite = valueOr(overwrite, "scriptOverwrite", Json()); scriptOverwrite.is_object()) {
                    const auto scriptId = isText(scriptOverwrite, "scriptId")
                                              ? ids.known(utf8Text(scriptOverwrite["scriptId"].get<std::string>()))
                                              : std::nullopt;
                    // A script that is not in the table leaves null here, so no old text
                    // identifier remains in the entry.
                    entry["scriptId"] = scriptId ? Json(*scriptId) : Json();
                }
                entry["overwriteType"] = valueOr(overwrite, "type", Json());
            }
            // An identifier such as "../x" costs the profile only its file; the record is still
            // converted. Otherwise old "abc" with new number 12 copies "profiles/abc.yaml" to
            // "profiles/12.yaml".
            if (isPlainName(oldId)) {
                const QString source = QDir(input.sourceDir).filePath(QStringLiteral("profiles/") + oldId + QStringLiteral(".yaml"));
                const QString target = QDir(input.targetDir).filePath(QStringLiteral("profiles/%1.yaml").arg(id));
                FileExt::safeCopy(source, target).orThrow<OldLayoutError>();
            }
            data.profiles.push_back(record::fromJson<Profile>(std::move(entry)));
        }
    }

    // Looked up once all profiles have their numbers; an identifier that is not in the table, or
    // is no text, becomes null.
    const Json current = valueOr(map, "currentProfileId", Json());
    const auto currentId = current.is_string() ? ids.known(utf8Text(current.get<std::string>())) : std::nullopt;
    map["currentProfileId"] = currentId ? Json(*currentId) : Json();

    // Added rules were held back so that the top-level rules come first in the result.
    for (auto& rule : addedRules) {
        data.rules.push_back(std::move(rule));
    }
    data.configMap = JsonValue{std::move(map)};
    return data;
}

QCoro::Task<MigrationData> oldToNowTask(OldToNowInput input) { return runJob(&oldToNow, std::move(input)); }

// Source and target are the same folder here. The clock is held by reference and must outlive the
// returned function, which reads the time at each conversion.
std::function<MigrationData(Json)> oldToNowOfFolder(QString supportDir, Clock& clock, std::function<qint64()> newId) {
    return [supportDir = std::move(supportDir), &clock, newId = std::move(newId)](Json configMap) {
        return oldToNow(OldToNowInput{std::move(configMap), supportDir, supportDir, clock.now(), newId});
    };
}
