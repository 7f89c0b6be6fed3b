/*
 * Holds the form a rule is edited in and turns it into a rule on submit. Edits go into one
 * RuleForm and are announced by formChanged, while the two error texts have their own signal and
 * are refreshed when submit runs. Submit stores the result before it emits submitted, so a
 * listener can read the finished rule from result().
 */
#include "pages/override/rule_dialog_model.h"

#include <QtCore/QVariantList>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/snowflake.h"
#include "l10n/app_localizations.h"

RuleDialogModel::RuleDialogModel(Services services, std::optional<Rule> rule, QObject* parent)
    : QObject(parent), _s(services), _rule(std::move(rule)), _form(override_rules::formOf(_rule)) {}

QString RuleDialogModel::title() const { return _rule ? _s.texts.editRule() : _s.texts.addRule(); }

void RuleDialogModel::setContent(const QString& text) {
    // Equal text emits nothing, so a field bound both ways does not echo its own change.
    if (text != _form.content) {
        _form.content = text;
        emit formChanged();
    }
}

void RuleDialogModel::setTarget(const QString& text) {
    if (text != _form.target) {
        _form.target = text;
        emit formChanged();
    }
}

void RuleDialogModel::toggleSrc() {
    _form.src = !_form.src;
    emit formChanged();
}

void RuleDialogModel::toggleNoResolve() {
    _form.noResolve = !_form.noResolve;
    emit formChanged();
}

void RuleDialogModel::pickAction() { detached(pickActionTask()); }

QCoro::Task<void> RuleDialogModel::pickActionTask() {
    OptionsRequest request;
    request.title = _s.texts.ruleName();
    for (const RuleAction action : RuleActionExt::addedRuleActions()) {
        request.options.append(override_rules::actionText(action));
        request.texts.append(override_rules::actionText(action));
    }
    request.current = action();
    QPointer<RuleDialogModel> self(this);
    const OptionsResult answer = co_await _s.dialogs.showOptions(std::move(request));
    // The model can be destroyed while the picker is open, so self is tested before a member is
    // touched.
    if (!self || !answer.chosen || !answer.value) {
        co_return;
    }
    const QString chosen = answer.value->toString();
    for (const RuleAction action : RuleActionExt::addedRuleActions()) {
        // The answer is mapped back to a keyword by its text; picking the current keyword again
        // emits nothing.
        if (override_rules::actionText(action) == chosen && action != self->_form.action) {
            self->_form.action = action;
            emit self->formChanged();
        }
    }
}

bool RuleDialogModel::submit() {
    _contentError = override_rules::contentError(_form.content, _s.texts);
    _targetError = override_rules::targetError(_form.target, _s.texts);
    emit errorsChanged();
    if (!_contentError.isEmpty() || !_targetError.isEmpty()) {
        return false;
    }
    const QString text = override_rules::ruleText(_form);
    // An edited rule is a copy with its value replaced, so its other fields stay as they were.
    if (_rule) {
        Rule edited = *_rule;
        edited.value = text;
        _result = std::move(edited);
    } else {
        _result = Rule::fromValue(_s.ids, text);
    }
    emit submitted();
    return true;
}
