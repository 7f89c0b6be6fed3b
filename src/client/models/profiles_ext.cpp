#include "models/profiles_ext.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace {

// The label of a copy: a final "(n)" becomes "(n+1)", anything else gets "(1)".
// TODO(#6): replace with the shared helper once it lands.
QString getOverwriteLabel(const QString& label) {
    static const QRegularExpression numbered(QStringLiteral("\\A(.*)\\((\\d+)\\)\\z"), QRegularExpression::DotMatchesEverythingOption);
    const auto match = numbered.match(label);
    if (!match.hasMatch()) {
        return label + QStringLiteral("(1)");
    }
    // Digits past the 64-bit range still count up as text.
    QString digits = match.captured(2);
    qsizetype i = digits.size() - 1;
    while (i >= 0 && digits[i] == u'9') {
        digits[i] = u'0';
        --i;
    }
    if (i < 0) {
        digits.prepend(u'1');
    } else {
        digits[i] = QChar(digits[i].unicode() + 1);
    }
    return match.captured(1) + u'(' + digits + u')';
}

}  // namespace

namespace ProfilesExt {

std::optional<Profile> getProfile(const std::vector<Profile>& profiles, std::optional<qint64> id) {
    if (!id) {
        return std::nullopt;
    }
    const auto it = std::ranges::find(profiles, *id, &Profile::id);
    return it == profiles.end() ? std::nullopt : std::optional<Profile>(*it);
}

QString _getLabel(const std::vector<Profile>& profiles, const QString& label, qint64 id) {
    QString current = label;
    for (;;) {
        const QString trimmed = current.trimmed();
        const QString effective = trimmed.isEmpty() ? QString::number(id) : trimmed;
        const bool clash = std::ranges::any_of(profiles, [&](const Profile& p) { return p.id != id && p.label == effective; });
        if (!clash) {
            return current;
        }
        current = getOverwriteLabel(effective);
    }
}

std::pair<std::vector<Profile>, Profile> copyAndAddProfile(const std::vector<Profile>& profiles, const Profile& profile) {
    std::vector<Profile> list = profiles;
    Profile stored = profile;
    stored.label = _getLabel(profiles, profile.label, profile.id);
    const auto it = std::ranges::find(list, profile.id, &Profile::id);
    if (it != list.end()) {
        *it = stored;
    } else {
        list.push_back(stored);
    }
    return {std::move(list), std::move(stored)};
}

}  // namespace ProfilesExt
