#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

#include <map>

#include "theme/color_scheme.h"

// The derived colours of one theme build, each computed on first use and kept for the life of
// this object; a new build makes a new one, so colours follow a change of theme from then on.
class CommonTheme {
public:
    CommonTheme(ColorScheme scheme, double textScaleFactor);

    const ColorScheme& scheme() const { return _scheme; }
    // The text scale in force (0.8 to 1.4).
    double textScaleFactor() const { return _textScaleFactor; }

    // The primary container (primary when none), blended by 0.3.
    QColor darken3PrimaryContainer();
    // The secondary container (secondary when none), blended by 0.2.
    QColor darken2SecondaryContainer();

    // The colours computed so far, by name.
    const std::map<QString, QColor>& cache() const { return _cache; }

private:
    ColorScheme _scheme;
    double _textScaleFactor;
    std::map<QString, QColor> _cache;
};
