#pragma once

#include <QtCore/QString>

#include <optional>

#include "enum/profile_enums.h"
#include "enum/setting_enums.h"

class AppLocalizations;

// The backup page's decisions, free of the page: the WebDAV form's checks, the connectivity
// dot and the dialogs' values.
namespace BackupRules {

// The remote file name a new binding starts with, and the file dialog's reset value.
inline constexpr auto DEFAULT_FILE_NAME = "backup.zip";

// The messages of the WebDAV form's three fields; empty for a valid field.
struct FormErrors {
    QString address;
    QString account;
    QString password;
    bool ok() const { return address.isEmpty() && account.isEmpty() && password.isEmpty(); }
    bool operator==(const FormErrors&) const = default;
};
// The address must name an http, https or ftp location (scheme as written); account and
// password must not be empty. Nothing is trimmed.
FormErrors checkForm(const QString& address, const QString& account, const QString& password, const AppLocalizations& texts);

// What the connectivity indicator of the account row shows.
enum class Connectivity {
    checking,  // a small ring: the latest client's check runs
    reachable, // a green dot
    failed,    // a red dot
};
QString connectivityName(Connectivity state);

// The value the restore-scope dialog closes with, and back.
QString restoreOptionValue(RestoreOption option);
std::optional<RestoreOption> restoreOptionOf(const QString& value);

// "restoreStrategy_" and the strategy's name: the key of its label.
QString strategyKey(RestoreStrategy strategy);

}  // namespace BackupRules
