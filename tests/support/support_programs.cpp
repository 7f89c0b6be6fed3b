/*
 * Gives tests the guard stub's path, fixed at compile time.
 */
#include "support/support_programs.h"

QString guardStubPath() { return QStringLiteral(VEMRA_GUARD_STUB); }
