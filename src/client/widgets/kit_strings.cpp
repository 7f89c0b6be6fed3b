#include "widgets/kit_strings.h"

#include "l10n/kit_texts.h"

QString KitStrings::search() { return KitTexts::search(); }
QString KitStrings::submit() { return KitTexts::submit(); }
QString KitStrings::reset() { return KitTexts::reset(); }
QString KitStrings::noData() { return KitTexts::noData(); }
QString KitStrings::resetPageChangesTip() { return KitTexts::resetPageChangesTip(); }
QString KitStrings::value() { return KitTexts::value(); }
QString KitStrings::add() { return KitTexts::add(); }
QString KitStrings::edit() { return KitTexts::edit(); }
QString KitStrings::deleteText() { return KitTexts::deleteText(); }
QString KitStrings::selectAll() { return KitTexts::selectAll(); }
QString KitStrings::connections() { return KitTexts::connections(); }
QString KitStrings::logs() { return KitTexts::logs(); }
QString KitStrings::nullTip(const QString& what) const { return KitTexts::nullTip(what); }
