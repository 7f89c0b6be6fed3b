#pragma once

#include <QtGui/QColor>
#include <QtGui/QRgb>

#include <optional>

#include "common/log_level.h"

// Colour operations shared by the screens and the log views.

// Lowers the HSL lightness of `color` by `amount` hundredths, alpha kept. An amount below 1
// leaves the colour as it is; above 100 gives opaque black.
QRgb darken(QRgb color, int amount = 10);
QColor darken(const QColor& color, int amount = 10);

namespace LogLevelExt {
// The colour the log views give an entry of `level`; none keeps the text's own colour.
std::optional<QRgb> color(LogLevel level);
}  // namespace LogLevelExt
