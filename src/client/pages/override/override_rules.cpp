/*
 * Pure helpers behind the override page and its rule dialog: they work out the next selection and
 * carry a rule between its stored text and the form's fields. formOf and ruleText are the two
 * directions, both by way of ParsedRule, and the error functions return an empty string for a
 * filled field.
 */
#include "pages/override/override_rules.h"

#include "common/enum_names.h"
#include "l10n/app_localizations.h"

namespace override_rules {

QSet<QString> toggled(QSet<QString> selection, const QString& id) {
    // remove returns false when the id was not there, which makes this the adding case.
    if (!selection.remove(id)) {
        selection.insert(id);
    }
    return selection;
}

QSet<QString> selectAll(const QSet<QString>& selection, const QStringList& all) {
    QSet<QString> every(all.begin(), all.end());
    // Acts as a switch: {1} of 1 and 2 becomes {1, 2}, and a further call empties it.
    if (every.isEmpty() || selection.contains(every)) {
        return {};
    }
    return every;
}

RuleForm formOf(const std::optional<Rule>& rule) {
    RuleForm form;
    form.action = RuleActionExt::addedRuleActions().front();
    form.target = targets().front();
    if (!rule) {
        return form;
    }
    // The default target is for new rules only. An existing rule without a readable target shows
    // an empty field, which targetError reports, rather than a target it never had.
    form.target.clear();
    if (const std::optional<ParsedRule> parsed = ParsedRule::parseString(rule->value)) {
        form.action = parsed->ruleAction;
        form.content = parsed->content.value_or(QString());
        form.target = parsed->ruleTarget.value_or(QString());
        form.noResolve = parsed->noResolve;
        form.src = parsed->src;
    }
    return form;
}

QString ruleText(const RuleForm& form) {
    ParsedRule parsed;
    parsed.ruleAction = form.action;
    parsed.content = form.content;
    parsed.ruleTarget = form.target;
    parsed.noResolve = form.noResolve;
    parsed.src = form.src;
    return ParsedRuleExt::value(parsed);
}

QString contentError(const QString& content, const AppLocalizations& texts) {
    return content.isEmpty() ? texts.emptyTip(texts.content()) : QString();
}

QString targetError(const QString& target, const AppLocalizations& texts) {
    return target.isEmpty() ? texts.emptyTip(texts.ruleTarget()) : QString();
}

QString actionText(RuleAction action) { return wireNameText(action); }

QStringList targets() {
    // Keeps the order of the enum's entries, whose first one becomes the target of a new rule in
    // formOf.
    QStringList out;
    for (const auto& entry : EnumInfo<RuleTarget>::entries) {
        out << wireNameText(entry.value);
    }
    return out;
}

}  // namespace override_rules
