#pragma once

#include <QtCore/QString>
#include <QtGui/QKeySequence>

#include <optional>

class Clock;

// The text helpers of the client's Utils instance that need no state of their own: free
// functions beside the class (which owns the identifier generators).
namespace UtilsExt {

// "hh:mm:ss" of a duration in milliseconds, "99:59:59" from 100 hours on, "00:00:00" for none.
QString getTimeText(std::optional<qint64> milliseconds);
// The last two characters of "0" and the number's digits: 7 → "07", 12 → "12".
QString getDateStringLast2(qint64 number);
// The file name a Content-Disposition header carries: the percent-decoded name of an
// extended "filename*=charset''name", else "filename"; none without header or name.
std::optional<QString> getFileNameForDisposition(const std::optional<QString>& header);

// The parts of a locale text "language[_script]_country".
struct LocaleParts {
    QString languageCode;
    std::optional<QString> scriptCode;
    std::optional<QString> countryCode;
    bool operator==(const LocaleParts&) const = default;
};
// One part: the language; two: language and country; three: language, script, country;
// none for no text or any other number of parts.
std::optional<LocaleParts> getLocaleForString(const std::optional<QString>& text);

// The label for a copy: "Work" → "Work(1)", "Work(9)" → "Work(10)", any number of digits.
QString getOverwriteLabel(const QString& label);
// "VemraClient_2025-03-04.log": the name proposed for an exported log.
QString logFile(Clock& clock);
// "VemraClient_backup_2025-03-04.zip": the name of a backup archive.
QString getBackupFileName(Clock& clock);
// Control+W, bound inside the window to closing it.
QKeySequence controlSingleActivator();

}  // namespace UtilsExt
