#pragma once

#include <QtCore/QString>

class MessageRegistry;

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

// The set of a locale name, from the catalogues: one beginning "zh" gets Simplified Chinese (also
// "zh_TW"), "ja" Japanese, "ru" Russian, anything else English; English where the chosen
// catalogue cannot be read.
RepairTexts repairStr(MessageRegistry& catalogues, const QString& locale);
