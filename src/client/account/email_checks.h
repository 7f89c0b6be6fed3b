#pragma once

#include <QtCore/QString>

// The e-mail checks of the account screens, each against the whole trimmed text.
namespace email_checks {

// Something, "@", something, ".", something, with no white space (any Unicode space) and no
// second "@" anywhere: the password-reset and account-recovery check.
bool plainShape(const QString& email);
// Letters, digits, "_", ".", "+" or "-" (ASCII only) before the "@", then dot-separated labels of
// ASCII letters, digits and "-", ending in two or more letters: the registration check.
bool registrationShape(const QString& email);

}  // namespace email_checks
