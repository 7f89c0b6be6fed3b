/*
 * Builds the kit's wording from English literals compiled into the program. Nothing here reads the
 * current locale or a catalogue, so a change of language leaves these texts as they are.
 */
#include "l10n/kit_texts.h"

namespace KitTexts {
QString search() { return QStringLiteral("Search"); }
QString submit() { return QStringLiteral("Submit"); }
QString reset() { return QStringLiteral("Reset"); }
QString noData() { return QStringLiteral("No data"); }
QString resetPageChangesTip() { return QStringLiteral("The current page has changes. Are you sure you want to reset?"); }
QString value() { return QStringLiteral("Value"); }
QString add() { return QStringLiteral("Add"); }
QString edit() { return QStringLiteral("Edit"); }
QString deleteText() { return QStringLiteral("Delete"); }
QString selectAll() { return QStringLiteral("Select all"); }
// The argument goes into the sentence exactly as given, so the caller chooses its case: "name"
// gives "Current name already exists".
QString existsTip(const QString& kind) { return QStringLiteral("Current ") + kind + QStringLiteral(" already exists"); }
QString nullTip(const QString& what) { return QStringLiteral("No ") + what + QStringLiteral(" yet"); }
QString connections() { return QStringLiteral("Connections"); }
QString logs() { return QStringLiteral("Logs"); }
}  // namespace KitTexts
