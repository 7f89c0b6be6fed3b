#pragma once

#include <QtCore/QString>

// What the failure screen's copy button puts on the clipboard: the error and the stack trace
// under their headings, "=== ERROR ===\n<error>\n\n=== STACK TRACE ===\n<stack>".
QString initErrorCopyText(const QString& error, const QString& stack);
