/*
 * Builds a link's text key; an absent part is left out with its separator, so profile 7, rule 42
 * and no scene give "7_42".
 */
#include "models/profile_rule_link.h"

#include <QtCore/QStringList>

#include "common/enum_names.h"

namespace ProfileRuleLinkExt {

QString key(const ProfileRuleLink& link) {
    QStringList parts;
    if (link.profileId) {
        parts << QString::number(*link.profileId);
    }
    parts << QString::number(link.ruleId);
    if (link.scene) {
        parts << enumNameText(*link.scene);
    }
    return parts.join(u'_');
}

}  // namespace ProfileRuleLinkExt
