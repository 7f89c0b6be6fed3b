/*
 * Measures text for layout on a one-pixel image set to 72 dots per inch. The named heights pass
 * through a cache filled on first use, while computeTextSize measures afresh on each call. Styles
 * and scale are not changed here after construction, so cached heights need no clearing.
 */
#include "theme/measure.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>

#include <algorithm>

namespace {

// Dots per metre of 72 dots per inch, where one point of font size is one pixel.
constexpr int POINTS_PER_METRE = 2835;

// The device the metrics are taken on, so that font sizes in pixels come out as pixels.
const QImage& pixelDevice() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setDotsPerMeterX(POINTS_PER_METRE);
        image.setDotsPerMeterY(POINTS_PER_METRE);
        return image;
    }();
    return device;
}

}  // namespace

Measure::Measure(Styles styles, double textScaleFactor) : _styles(std::move(styles)), _scale(textScaleFactor) {}

double Measure::bodyMediumHeight() { return cachedHeight(QStringLiteral("bodyMediumHeight"), _styles.bodyMedium); }

double Measure::bodySmallHeight() { return cachedHeight(QStringLiteral("bodySmallHeight"), _styles.bodySmall); }

double Measure::labelSmallHeight() { return cachedHeight(QStringLiteral("labelSmallHeight"), _styles.labelSmall); }

double Measure::titleMediumHeight() { return cachedHeight(QStringLiteral("titleMediumHeight"), _styles.titleMedium); }

double Measure::titleSmallHeight() { return cachedHeight(QStringLiteral("titleSmallHeight"), _styles.titleSmall); }

// The key alone identifies an entry, so each key must stay paired with one style; a second style
// under the same key would get the first one's height.
double Measure::cachedHeight(const QString& key, const TextStyle& style) {
    if (const auto it = _cache.constFind(key); it != _cache.constEnd()) {
        return *it;
    }
    const double height = computeTextSize(QStringLiteral("X"), style).height();
    _cache.insert(key, height);
    return height;
}

double Measure::lineHeight(const TextStyle& style) const {
    // An explicit height bypasses the font's metrics: size 14, scale 1.5 and height 20/14 give 30.
    if (style.height && style.fontSize) {
        return *style.fontSize * _scale * *style.height;
    }
    return QFontMetricsF(style.font(_scale), &pixelDevice()).height();
}

QSizeF Measure::computeTextSize(const QString& text, const TextStyle& style, std::optional<int> maxLines,
                                Qt::LayoutDirection /*direction*/) const {
    // Empty text still splits into one empty line, so it has zero width but a full line's height.
    QStringList lines = text.split(u'\n');
    // A limit of zero or less counts as no limit.
    if (maxLines && *maxLines > 0 && lines.size() > *maxLines) {
        lines = lines.mid(0, *maxLines);
    }
    const QFontMetricsF metrics(style.font(_scale), &pixelDevice());
    double width = 0;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    return {width, lineHeight(style) * static_cast<double>(lines.size())};
}
