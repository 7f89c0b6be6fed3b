#include "account/email_checks.h"

#include <QtCore/QRegularExpression>

namespace email_checks {

bool plainShape(const QString& email) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(R"([^\s@]+@[^\s@]+\.[^\s@]+)")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(email.trimmed()).hasMatch();
}

bool registrationShape(const QString& email) {
    // \w of the pattern is ASCII here: the class is spelt out.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([A-Za-z0-9_.+-]+@([A-Za-z0-9-]+\.)+[A-Za-z]{2,})")));
    return pattern.match(email.trimmed()).hasMatch();
}

}  // namespace email_checks
