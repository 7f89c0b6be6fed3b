#pragma once

#include <QtCore/QHash>
#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <optional>

#include "theme/text_style.h"

// Text metrics for layout, made once per theme build from the theme's text styles and the
// text scale in force. Heights of a line of "X" are measured once each and cached. Needs a
// QGuiApplication; use it on the loop thread.
class Measure {
public:
    // The theme's text styles that the screens size themselves by.
    struct Styles {
        TextStyle bodyMedium;
        TextStyle bodySmall;
        TextStyle labelSmall;
        TextStyle titleMedium;
        TextStyle titleSmall;
    };

    Measure(Styles styles, double textScaleFactor);

    double bodyMediumHeight();
    double bodySmallHeight();
    double labelSmallHeight();
    double titleMediumHeight();
    double titleSmallHeight();

    // The size of `text` laid out without a width limit, at most `maxLines` lines when given;
    // the direction does not change the size.
    QSizeF computeTextSize(const QString& text, const TextStyle& style, std::optional<int> maxLines = std::nullopt,
                           Qt::LayoutDirection direction = Qt::LeftToRight) const;

    double textScaleFactor() const { return _scale; }

private:
    double cachedHeight(const QString& key, const TextStyle& style);
    double lineHeight(const TextStyle& style) const;

    Styles _styles;
    double _scale;
    QHash<QString, double> _cache;
};
