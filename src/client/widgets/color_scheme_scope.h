#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>

#include <functional>
#include <optional>

#include "providers/cell.h"
#include "providers/state/color_scheme_cells.h"
#include "theme/theme.h"

class ProviderContainer;

// The colour schemes of the application's state for the kit's colour boxes, as the singleton
// `ColorSchemes` (genColorSchemeProvider of the state container).
class ColorSchemes : public QObject {
    Q_OBJECT

public:
    explicit ColorSchemes(ProviderContainer& state, QObject* parent = nullptr);

    // Calls `changed` with the scheme of `request` now and with every later one, until the
    // answer is dropped.
    Subscription watch(const ColorSchemeRequest& request, std::function<void(const ColorScheme&)> changed);

private:
    ProviderContainer& _state;
};

// The roles a PrimaryColorBox gives its subtree: the scheme of `color` (none: the system's
// colour when ignoreConfig is set, else the configured one) in the brightness of the
// surrounding roles `base`, at their text scale. It follows the scheme settings.
class ColorSchemeScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(ColorSchemes* source READ source WRITE setSource NOTIFY inputChanged)
    // A colour, or undefined for none.
    Q_PROPERTY(QVariant color READ color WRITE setColor NOTIFY inputChanged)
    Q_PROPERTY(bool ignoreConfig READ ignoreConfig WRITE setIgnoreConfig NOTIFY inputChanged)
    Q_PROPERTY(Theme* base READ base WRITE setBase NOTIFY inputChanged)
    Q_PROPERTY(Theme* roles READ roles CONSTANT)

public:
    using QObject::QObject;

    ColorSchemes* source() const { return _source; }
    void setSource(ColorSchemes* source);
    QVariant color() const { return _color; }
    void setColor(const QVariant& color);
    bool ignoreConfig() const { return _ignoreConfig; }
    void setIgnoreConfig(bool ignore);
    Theme* base() const { return _base; }
    void setBase(Theme* base);
    Theme* roles() { return &_roles; }

    // The request the inputs make: the base's brightness (light without one), the colour as
    // ARGB when it is a valid colour.
    static ColorSchemeRequest requestOf(const QVariant& color, bool ignoreConfig, const Theme* base);

signals:
    void inputChanged();

private:
    void refresh();
    void apply();

    QPointer<ColorSchemes> _source;
    QVariant _color;
    bool _ignoreConfig = true;
    QPointer<Theme> _base;
    std::optional<ColorSchemeRequest> _request;
    std::optional<ColorScheme> _scheme;
    Subscription _watch;
    Theme _roles;
};
