#pragma once

// Checks of window pictures that the screen tests share.

#include <QtGui/QColor>
#include <QtGui/QImage>

#include <cstdlib>

namespace boot_test {

// Whether `image` holds a pixel within `tolerance` (summed over the channels) of `color`; text
// is antialiased.
inline bool holdsColour(const QImage& image, const QColor& color, int tolerance = 24) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) <=
                tolerance) {
                return true;
            }
        }
    }
    return false;
}

// Whether `image` shows more than one colour.
inline bool notBlank(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace boot_test
