/*
 * Checks the WebDAV form and turns the page's enum values into the strings that QML, the dialogs
 * and the label lookup use. The functions are stateless, and restore options go out and come back
 * through the same enum names.
 */
#include "pages/backup_and_restore/backup_rules.h"

#include "common/enum_names.h"
#include "common/string_extension.h"
#include "l10n/app_localizations.h"

namespace BackupRules {

FormErrors checkForm(const QString& address, const QString& account, const QString& password, const AppLocalizations& texts) {
    FormErrors errors;
    if (address.isEmpty() || !StringExtension::isUrl(address)) {
        errors.address = texts.addressTip();
    }
    if (account.isEmpty()) {
        errors.account = texts.emptyTip(texts.account());
    }
    if (password.isEmpty()) {
        errors.password = texts.emptyTip(texts.password());
    }
    return errors;
}

QString connectivityName(Connectivity state) {
    switch (state) {
    case Connectivity::checking:
        return QStringLiteral("checking");
    case Connectivity::reachable:
        return QStringLiteral("reachable");
    case Connectivity::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new state lacks its name.
    return {};
}

QString restoreOptionValue(RestoreOption option) { return enumNameText(option); }

std::optional<RestoreOption> restoreOptionOf(const QString& value) {
    return enumFromName<RestoreOption>(value.toStdString());
}

QString strategyKey(RestoreStrategy strategy) { return QStringLiteral("restoreStrategy_") + enumNameText(strategy); }

}  // namespace BackupRules
