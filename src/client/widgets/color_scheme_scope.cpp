/*
 * Turns a colour, a flag and a base theme into a scheme request, and applies the schemes delivered
 * for it to a set of roles of its own. Setters and base changes lead to refresh(), which starts a
 * new watch only for a different request and otherwise just reapplies the scheme with the base's
 * text scale.
 */
#include "widgets/color_scheme_scope.h"

#include <QtGui/QColor>

#include <memory>

#include "providers/container.h"
#include "theme/common_theme.h"

ColorSchemes::ColorSchemes(ProviderContainer& state, QObject* parent) : QObject(parent), _state(state) {}

// Calls `changed` once with the current scheme before returning, so the receiver must be ready by
// then.
Subscription ColorSchemes::watch(const ColorSchemeRequest& request, std::function<void(const ColorScheme&)> changed) {
    const auto provider = genColorSchemeProvider(request);
    Subscription subscription =
        _state.listen(provider, [changed](const ColorScheme& /*previous*/, const ColorScheme& next) { changed(next); });
    changed(_state.read(provider));
    return subscription;
}

void ColorSchemeScope::setSource(ColorSchemes* source) {
    if (_source == source) {
        return;
    }
    _source = source;
    // Makes refresh() watch again: an unchanged request would otherwise leave the scope on the old
    // source.
    _request.reset();
    emit inputChanged();
    refresh();
}

void ColorSchemeScope::setColor(const QVariant& color) {
    if (_color == color) {
        return;
    }
    _color = color;
    emit inputChanged();
    refresh();
}

void ColorSchemeScope::setIgnoreConfig(bool ignore) {
    if (_ignoreConfig == ignore) {
        return;
    }
    _ignoreConfig = ignore;
    emit inputChanged();
    refresh();
}

void ColorSchemeScope::setBase(Theme* base) {
    if (_base == base) {
        return;
    }
    if (_base) {
        disconnect(_base, nullptr, this, nullptr);
    }
    _base = base;
    if (_base) {
        connect(_base, &Theme::changed, this, &ColorSchemeScope::refresh);
    }
    emit inputChanged();
    refresh();
}

ColorSchemeRequest ColorSchemeScope::requestOf(const QVariant& color, bool ignoreConfig, const Theme* base) {
    ColorSchemeRequest request;
    request.brightness = base && base->dark() ? Brightness::dark : Brightness::light;
    if (color.isValid() && !color.isNull()) {
        if (const QColor given = color.value<QColor>(); given.isValid()) {
            request.color = static_cast<qint64>(given.rgba());
        }
    }
    request.ignoreConfig = ignoreConfig;
    return request;
}

void ColorSchemeScope::refresh() {
    if (!_source) {
        return;
    }
    const ColorSchemeRequest request = requestOf(_color, _ignoreConfig, _base);
    if (request == _request) {
        apply();  // the text scale may have changed
        return;
    }
    // Stored before watch(), which calls back at once, so a nested refresh() already sees this
    // request as current.
    _request = request;
    _watch = _source->watch(request, [this](const ColorScheme& scheme) {
        _scheme = scheme;
        apply();
    });
}

void ColorSchemeScope::apply() {
    if (!_scheme) {
        return;
    }
    const double textScale = _base ? _base->textScaleFactor() : 1.0;
    const double titleSmallHeight = _base ? _base->titleSmallHeight() : 0;
    _roles.apply(std::make_shared<CommonTheme>(*_scheme, textScale), titleSmallHeight);
}
