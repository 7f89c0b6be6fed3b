#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/clock.h"
#include "models/profile.h"

class AppLocalizations;

// The edit-profile form's pure rules: validators answer a message for a refused text and an
// empty text for an accepted one.
namespace edit_profile_rules {

QString validateName(const QString& text, const AppLocalizations& texts);
QString validateUrl(const QString& text, const AppLocalizations& texts);
QString validateInterval(const QString& text, const AppLocalizations& texts);

// The interval text as whole minutes; none when it is not an integer. No range check: 0 and
// negative numbers pass.
std::optional<qint64> parseMinutes(const QString& text);

// The interval's first text: the duration in whole minutes, rounded down.
QString minutesText(Micros duration);

// The opened profile with the form's values; every other field as it was.
Profile edited(const Profile& opened, const QString& label, const QString& url, bool autoUpdate, qint64 minutes);

// The editor's title: the label without surrounding blanks, the decimal id when that is empty.
QString editorTitle(const Profile& profile);

}  // namespace edit_profile_rules
