#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

#include "models/toolkit_enums.h"

// Operations on colours that the screens share. The alpha levels replace the colour's alpha
// (red, green and blue kept) on the 0..255 scale. Darkening by an amount is darken() of
// common/color.h.
namespace ColorExtension {
QColor opacity0(const QColor& color);   // alpha 0
QColor opacity10(const QColor& color);  // alpha 15, not 26
QColor opacity15(const QColor& color);  // alpha 38
QColor opacity30(const QColor& color);  // alpha 77
QColor opacity38(const QColor& color);  // alpha 97
QColor opacity50(const QColor& color);  // alpha 128
QColor opacity60(const QColor& color);  // alpha 153
QColor opacity80(const QColor& color);  // alpha 204

// Each channel (alpha too) moved by `amount` (0 keeps the colour, 1 reaches the end) toward
// opaque white on a dark scheme, toward opaque black on a light one.
QColor blendDarken(const QColor& color, Brightness schemeBrightness, double amount);

// "#" and red, green and blue as two upper-case hexadecimal digits each; alpha left out.
QString hex(const QColor& color);
}  // namespace ColorExtension
