/*
 * Returns one fixed English text, whatever locale is in use.
 */
#include "l10n/infinite_time.h"

QString infiniteTimeText() { return QStringLiteral("Long term effective"); }
