#pragma once

#include <QtCore/QString>

#include "l10n/copy_table.h"

// The account-recovery screen's own texts, in six languages: a Chinese locale with the script
// "Hant" or the country "TW" reads Traditional Chinese ("zh_HK" reads Simplified), languages
// without texts read English.
struct RecoveryStrings {
    copy_table::CopyLanguage language = copy_table::CopyLanguage::english;

    static RecoveryStrings of(const QString& locale);
    // The text of `key` ("title", "send", ...); empty for an unknown key.
    QString get(const char* key) const;
};
