/*
 * Answers each tray text lookup from the localizations object given at construction.
 */
#include "shell/tray_texts.h"

#include "l10n/app_localizations.h"

QString LocalizedTrayTexts::text(const QString& key) const { return _localizations.textForKey(key); }
