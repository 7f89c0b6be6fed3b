#pragma once

#include <QtCore/QString>

// The texts of the repair dialogs, the progress dialog and the result toast, one set per language.
struct RepairTexts {
    QString diagnostics;
    QString reconnect;
    QString cancel;
    QString reconnecting;
    QString reconnectedRetrying;
    QString restored;
    QString stillFailing;
    QString serverUnreachableTitle;
    QString serverUnreachableBody;
    QString subscriptionFailedTitle;
    QString subscriptionFailedBody;
};

// The set of a locale name: one beginning "zh" gets Simplified Chinese (also "zh_TW"), "ja"
// Japanese, "ru" Russian, anything else English.
const RepairTexts& repairStr(const QString& locale);
