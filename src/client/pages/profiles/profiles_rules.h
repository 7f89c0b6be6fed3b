#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "models/profile.h"

class AppLocalizations;

// The profiles page's decisions, free of the screen.
namespace profiles_rules {

// The card menu's entries in order, by key: "edit", "preview", "sync", "more" with
// "more/override", "more/copyLink", "more/exportFile", then "delete". A file profile has no
// sync and no copy link.
QStringList menuEntries(const Profile& profile);

// The "Import from URL" validator: an empty message accepts the text, which passes on as typed.
QString validateUrl(const QString& text, const AppLocalizations& texts);

// Where a reordered row lands: the list reports `to` counting the row itself, so a move down
// lands one earlier.
int reorderTarget(int from, int to);

// A profile id for QML, which cannot hold 64-bit integers; none for text that is no id.
QString idText(qint64 id);
std::optional<qint64> idOf(const QString& text);

}  // namespace profiles_rules
