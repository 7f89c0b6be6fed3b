/*
 * Looks up profiles by id and adds or replaces one in a copy of the list, leaving the caller's
 * list unchanged.
 */
#include "models/profiles_ext.h"

#include <algorithm>

#include "common/utils_ext.h"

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
    // Each new label is tested again: if others hold "Work" and "Work(1)", then " Work " becomes
    // "Work(1)", clashes once more and ends as "Work(2)".
    for (;;) {
        const QString trimmed = current.trimmed();
        const QString effective = trimmed.isEmpty() ? QString::number(id) : trimmed;
        // The profile's own id is left out, so putting a profile back under its old label does not
        // count as a clash.
        const bool clash = std::ranges::any_of(profiles, [&](const Profile& p) { return p.id != id && p.label == effective; });
        if (!clash) {
            return current;
        }
        current = UtilsExt::getOverwriteLabel(effective);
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
