#pragma once

#include <QtCore/QString>

// The screen kit's messages: search, submit, reset, noData, resetPageChangesTip, value, add,
// edit, delete, selectAll, existsTip, nullTip, connections and logs. English only until the catalogues arrive.
namespace KitTexts {
QString search();
QString submit();
QString reset();
QString noData();
QString resetPageChangesTip();
QString value();
QString add();
QString edit();
QString deleteText();
QString selectAll();
// "Current <kind> already exists".
QString existsTip(const QString& kind);
// "No <what> yet": a list page with nothing to show.
QString nullTip(const QString& what);
QString connections();
QString logs();
}  // namespace KitTexts
