#include "models/profile_rule_link.h"

#include <QtCore/QStringList>

namespace ProfileRuleLinkExt {

QString key(const ProfileRuleLink& link) {
    QStringList parts;
    if (link.profileId) {
        parts << QString::number(*link.profileId);
    }
    parts << QString::number(link.ruleId);
    if (link.scene) {
        parts << QString::fromLatin1(enumName(*link.scene));
    }
    return parts.join(u'_');
}

}  // namespace ProfileRuleLinkExt
