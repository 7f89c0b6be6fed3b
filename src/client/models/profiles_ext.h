#pragma once

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

#include "models/profile.h"

// Operations on the user's list of profiles.
namespace ProfilesExt {

// The first profile with that id; none for an absent id or no match.
std::optional<Profile> getProfile(const std::vector<Profile>& profiles, std::optional<qint64> id);

// The list with `profile` in place of the one with its id, or appended; its label made unique
// among the other profiles (_getLabel over the list before the change). Answers the new list
// and the profile as it was put in.
std::pair<std::vector<Profile>, Profile> copyAndAddProfile(const std::vector<Profile>& profiles, const Profile& profile);

// The unique-label rule: the effective label is `label` trimmed when it holds more than blanks,
// else the decimal `id`. While another profile (another id) carries exactly the effective label,
// the label becomes the copy label of the effective one ("Work" -> "Work(1)", "Work(9)" ->
// "Work(10)"). A label without a clash is answered as given, untrimmed.
QString _getLabel(const std::vector<Profile>& profiles, const QString& label, qint64 id);

}  // namespace ProfilesExt
