/*
 * Joins both texts unchanged; an empty one still gets its heading.
 */
#include "pages/init_error/init_error_copy.h"

QString initErrorCopyText(const QString& error, const QString& stack) {
    return QStringLiteral("=== ERROR ===\n") + error + QStringLiteral("\n\n=== STACK TRACE ===\n") + stack;
}
