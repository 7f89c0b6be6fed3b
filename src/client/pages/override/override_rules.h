#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "enum/core_enums.h"
#include "models/rule.h"

class AppLocalizations;

// The override page's and the rule dialog's decisions, free of the screen.
namespace override_rules {

// A check box's tick: the id joins the selection, or leaves it when it was in it.
QSet<QString> toggled(QSet<QString> selection, const QString& id);
// "Select all": empty when the selection already holds every id, else exactly those ids.
QSet<QString> selectAll(const QSet<QString>& selection, const QStringList& all);

// The rule dialog's parts.
struct RuleForm {
    RuleAction action = RuleAction::DOMAIN;
    QString content;
    QString target;
    bool noResolve = false;
    bool src = false;
    bool operator==(const RuleForm&) const = default;
};

// A new rule starts on the first offered keyword, an empty content and the first target; an
// edited rule starts from its parsed text (a part it lacks is empty).
RuleForm formOf(const std::optional<Rule>& rule);
// The rule text of the parts: options are written only for keywords that take them.
QString ruleText(const RuleForm& form);
// The validators' messages under the fields; empty when the field is accepted.
QString contentError(const QString& content, const AppLocalizations& texts);
QString targetError(const QString& target, const AppLocalizations& texts);
// The text of a keyword as the picker and the button show it ("IP-CIDR").
QString actionText(RuleAction action);
// The fixed targets the drop-down offers, in order.
QStringList targets();

}  // namespace override_rules
