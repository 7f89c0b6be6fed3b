/*
 * Creates new profiles and derives a profile's file name, updating key and fallback label from its
 * id, so these stay stable when the user renames it.
 */
#include "models/profile.h"

#include "common/snowflake.h"
#include "common/string_null_ext.h"

namespace {

// A new profile's own update interval.
constexpr Micros DEFAULT_AUTO_UPDATE_DURATION = std::chrono::days{1};

}  // namespace

// An absent label or URL becomes empty text. The label is not made unique here, and realLabel
// shows the id while it is blank.
Profile Profile::normal(Snowflake& ids, const std::optional<QString>& label, const std::optional<QString>& url) {
    Profile profile;
    profile.id = ids.id();
    profile.label = label.value_or(QString());
    profile.url = url.value_or(QString());
    profile.autoUpdateDuration = DEFAULT_AUTO_UPDATE_DURATION;
    return profile;
}

namespace ProfileExtension {

QString fileName(const Profile& profile) { return QString::number(profile.id) + QStringLiteral(".yaml"); }

QString updatingKey(const Profile& profile) { return QStringLiteral("profile_") + QString::number(profile.id); }

QString realLabel(const Profile& profile) { return StringNullExt::takeFirstValid(profile.label, {QString::number(profile.id)}); }

}  // namespace ProfileExtension
