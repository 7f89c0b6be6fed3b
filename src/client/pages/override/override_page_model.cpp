/*
 * Keeps QML-ready copies of one profile's scripts, added rules and global rules, and turns the
 * page's gestures into writes on the store's notifiers. An edit does not touch those copies
 * itself: the write changes a cell, its watch fires, and the matching read method rebuilds the
 * copy. Ids are decimal strings towards QML and qint64 in the store. Steps that wait for a dialog
 * run as detached coroutines and can outlast the page, so they share the _alive flag, which
 * pageGone and the destructor clear.
 */
#include "pages/override/override_page_model.h"

#include <QtCore/QVariantMap>

#include <set>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "controller/profile_preview.h"
#include "controller/setup_controller_ext.h"
#include "l10n/app_localizations.h"
#include "pages/override/override_rules.h"
#include "pages/override/rule_dialog_model.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"

namespace {

// None for text that is not a number, the empty string included. Most callers then do nothing,
// while addOrEdit takes it as a request for a new rule.
std::optional<qint64> idOf(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

}  // namespace

const QUrl OverridePageModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/Override/OverwriteView.qml")};
const QUrl OverridePageModel::RULE_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Override/AddOrEditRuleDialog.qml")};
const QUrl OverridePageModel::GLOBAL_RULES_PAGE{QStringLiteral("qrc:/Vemra/Pages/Override/EditGlobalAddedRules.qml")};

OverridePageModel::OverridePageModel(Services services, qint64 profileId, QObject* parent)
    : QObject(parent), _s(std::move(services)), _profileId(profileId) {
    ProviderContainer& cells = _s.cells;
    // The script list depends on the profile too, because its "chosen" marks come from the
    // profile's scriptId.
    _watches.push_back(cells.watch(profilesProvider, [this] {
        emit profileChanged();
        readScripts();
    }));
    _watches.push_back(cells.watch(scriptsProvider, [this] { readScripts(); }));
    _watches.push_back(cells.watch(profileAddedRulesProvider(_profileId), [this] { readRules(); }));
    // The rules model is given rules and selection together, so a change of either rebuilds it.
    _watches.push_back(cells.watch(selectedItemsProvider(_s.selectionKey), [this] {
        readRules();
        emit selectionChanged();
    }));
    // A global rule's "on" mark joins two cells, the rules and this profile's disabled ids, hence
    // the two watches with one reader.
    _watches.push_back(cells.watch(globalRulesProvider, [this] { readGlobalRules(); }));
    _watches.push_back(cells.watch(profileDisabledRuleIdsProvider(_profileId), [this] { readGlobalRules(); }));
    // Fills the copies from what the cells hold now, without waiting for a first change.
    readScripts();
    readRules();
    readGlobalRules();
}

OverridePageModel::~OverridePageModel() {
    *_alive = false;
    // Returns at once if the page has already reported its going. Otherwise the re-apply happens
    // here, so the set-up controller must still exist when this model is destroyed.
    pageGone();
}

// Looked up afresh on each call, so the result is none as soon as the profile leaves the store;
// overwriteType then falls back to standard and scriptId to none.
std::optional<Profile> OverridePageModel::profile() const {
    for (const Profile& p : _s.cells.read(profilesProvider)) {
        if (p.id == _profileId) {
            return p;
        }
    }
    return std::nullopt;
}

OverwriteType OverridePageModel::overwriteType() const {
    const std::optional<Profile> p = profile();
    return p ? p->overwriteType : OverwriteType::standard;
}

QString OverridePageModel::mode() const { return enumNameText(overwriteType()); }

std::optional<qint64> OverridePageModel::scriptId() const {
    const std::optional<Profile> p = profile();
    return p ? p->scriptId : std::nullopt;
}

// A cell that holds no value yet reads as an empty list.
std::vector<Rule> OverridePageModel::addedRules() const {
    return _s.cells.read(profileAddedRulesProvider(_profileId)).value.value_or(std::vector<Rule>{});
}

QSet<QString> OverridePageModel::selection() const { return _s.cells.read(selectedItemsProvider(_s.selectionKey)); }

std::vector<qint64> OverridePageModel::disabledRuleIds() const {
    return _s.cells.read(profileDisabledRuleIdsProvider(_profileId)).value.value_or(std::vector<qint64>{});
}

// Emits nothing itself: the watch on this cell rebuilds the rules and emits selectionChanged.
void OverridePageModel::setSelection(QSet<QString> selection) {
    _s.cells.notifier(selectedItemsProvider(_s.selectionKey)).setValue(std::move(selection));
}

void OverridePageModel::readRules() { _rules.setRules(addedRules(), selection()); }

void OverridePageModel::readScripts() {
    // When no script is chosen, the comparison below is false for every script and none is marked.
    const std::optional<qint64> chosen = scriptId();
    QVariantList scripts;
    for (const Script& script : _s.cells.read(scriptsProvider).value.value_or(std::vector<Script>{})) {
        scripts.append(QVariantMap{{QStringLiteral("id"), QString::number(script.id)},
                                   {QStringLiteral("label"), script.label},
                                   {QStringLiteral("chosen"), chosen == script.id}});
    }
    // This runs on every profile change, including those that leave the scripts as they were, so
    // the signal is held back unless the list differs.
    if (scripts != _scripts) {
        _scripts = std::move(scripts);
        emit scriptsChanged();
    }
}

void OverridePageModel::readGlobalRules() {
    // The store lists the rules switched off, not those switched on: with 7 disabled, rule 5 shows
    // on and rule 7 off, and a rule absent from the list counts as on.
    const std::vector<qint64> disabled = disabledRuleIds();
    QVariantList rules;
    for (const Rule& rule : _s.cells.read(globalRulesProvider).value.value_or(std::vector<Rule>{})) {
        rules.append(QVariantMap{{QStringLiteral("id"), QString::number(rule.id)},
                                 {QStringLiteral("value"), rule.value},
                                 {QStringLiteral("on"), std::ranges::find(disabled, rule.id) == disabled.end()}});
    }
    if (rules != _globalRules) {
        _globalRules = std::move(rules);
        emit globalRulesChanged();
    }
}

void OverridePageModel::setMode(const QString& mode) {
    const std::optional<OverwriteType> type = enumFromName<OverwriteType>(mode.toStdString());
    if (!type) {
        return;
    }
    // The selection belongs to the standard section: leaving it drops the selection.
    if (*type == OverwriteType::script) {
        setSelection({});
    }
    // The change is made on a copy of the profile handed in by the notifier, so its other fields
    // keep their stored values.
    _s.cells.notifier(profilesProvider).updateProfile(_profileId, [type](const Profile& p) {
        Profile next = p;
        next.overwriteType = *type;
        return next;
    });
}

void OverridePageModel::chooseScript(const QString& id) {
    const std::optional<qint64> script = idOf(id);
    if (!script) {
        return;
    }
    _s.cells.notifier(profilesProvider).updateProfile(_profileId, [script](const Profile& p) {
        Profile next = p;
        // Choosing the current script again clears it: with 12 chosen, "12" leaves none and "15"
        // switches to 15.
        next.scriptId = p.scriptId == script ? std::nullopt : script;
        return next;
    });
}

void OverridePageModel::toggleSelected(const QString& id) { setSelection(override_rules::toggled(selection(), id)); }

void OverridePageModel::selectAll() {
    QStringList all;
    for (const Rule& rule : addedRules()) {
        all << QString::number(rule.id);
    }
    setSelection(override_rules::selectAll(selection(), all));
}

void OverridePageModel::deleteSelected() { detached(deleteSelectedTask()); }

QCoro::Task<void> OverridePageModel::deleteSelectedTask() {
    MessageOptions options;
    options.title = _s.texts.tip();
    // A local share of the flag, since the model, and its _alive member with it, may be destroyed
    // during the wait.
    const auto alive = _alive;
    const std::optional<bool> answer = co_await _s.global.showMessage(_s.texts.deleteMultipTip(_s.texts.rule()), options);
    // A dialog closed without an answer counts as a refusal. The flag must be tested before any
    // member is used again.
    if (answer != true || !*alive) {
        co_return;
    }
    // The selection is read after the answer, so what gets deleted is what is selected at that
    // moment.
    std::set<qint64> ids;
    for (const QString& id : selection()) {
        if (const std::optional<qint64> value = idOf(id)) {
            ids.insert(*value);
        }
    }
    _s.cells.notifier(profileAddedRulesProvider(_profileId)).delAll(ids);
    // Without this the deleted ids would stay selected, and back would spend a request on emptying
    // them.
    setSelection({});
}

void OverridePageModel::addOrEdit(const QString& id) { detached(addOrEditTask(idOf(id))); }

QCoro::Task<void> OverridePageModel::addOrEditTask(std::optional<qint64> id) {
    std::optional<Rule> rule;
    if (id) {
        for (const Rule& r : addedRules()) {
            if (r.id == *id) {
                rule = r;
            }
        }
        // The rule to edit is no longer in the store, so no dialog opens.
        if (!rule) {
            co_return;
        }
    }
    const auto alive = _alive;
    // Lives as long as its dialog.
    auto dialog = std::make_unique<RuleDialogModel>(RuleDialogModel::Services{_s.dialogs, _s.texts, _s.ids}, rule);
    // The request carries a bare pointer. The coroutine owns the dialog's model across the wait,
    // which also lets the result be read afterwards.
    CommonDialogRequest request{RULE_DIALOG, {{QStringLiteral("dialogModel"), QVariant::fromValue<QObject*>(dialog.get())}}};
    co_await _s.global.showCommonDialog(std::move(request));
    // No result means the dialog ended without a rule to store.
    if (!*alive || !dialog->result()) {
        co_return;
    }
    _s.cells.notifier(profileAddedRulesProvider(_profileId)).put(*dialog->result());
}

void OverridePageModel::dropAt(int from, int landing) {
    const int last = _rules.rowCount() - 1;
    // A landing outside the list is pulled to its nearest end.
    const int to = std::clamp(landing, 0, last);
    if (to != from) {
        // A downward move names the slot after the landing row, an upward one the row itself: from
        // 1 to 3 calls order(1, 4), from 3 to 1 calls order(3, 1).
        _s.cells.notifier(profileAddedRulesProvider(_profileId)).order(from, to > from ? to + 1 : to);
    }
}

void OverridePageModel::preview() { detached(previewTask()); }

QCoro::Task<void> OverridePageModel::previewTask() {
    if (std::optional<Profile> p = profile()) {
        // Receives its own copy of the profile and a share of the alive flag, as the preview may
        // still be under way when the page goes.
        co_await showProfilePreview(_s.setup, _s.dialogs, _s.editorPage, std::move(*p), _alive);
    }
}

void OverridePageModel::openGlobalRules() {
    // The global rules page works on this same model through a bare pointer, so the model must
    // outlive that page.
    PageRequest request{GLOBAL_RULES_PAGE, {{QStringLiteral("pageModel"), QVariant::fromValue<QObject*>(this)}},
                        QStringLiteral("/profiles/override/global")};
    detached(_s.dialogs.push(std::move(request)));
}

void OverridePageModel::setGlobalRule(const QString& id, bool on) {
    const std::optional<qint64> rule = idOf(id);
    if (!rule) {
        return;
    }
    auto& disabled = _s.cells.notifier(profileDisabledRuleIdsProvider(_profileId));
    // The cell holds disabled ids, so switching a rule on removes its id and switching it off adds
    // it.
    if (on) {
        disabled.del(*rule);
    } else {
        disabled.put(*rule);
    }
}

// True only permits leaving; the going itself is reported through pageGone.
bool OverridePageModel::back() {
    if (hasSelection()) {
        setSelection({});
        return false;
    }
    return true;
}

void OverridePageModel::pageGone() {
    if (!_open) {
        return;
    }
    // Set before the calls below, so that a second call, from a handler of gone or from the
    // destructor, does not apply the profile twice.
    _open = false;
    *_alive = false;
    _s.setup.autoApplyProfile();
    emit gone();
}
