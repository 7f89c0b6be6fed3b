/*
 * Paints two Qt Quick items, a recoloured SVG and a filled star. For the SVG, a new source or
 * asset store goes through request(), which redraws at once from cached text or starts a load that
 * onLoaded() answers later. Both ways end in redraw(), which needs the text and the roles
 * together, so whichever arrives last triggers the drawing. The status then decides whether
 * paint() renders anything.
 */
#include "widgets/illustration_items.h"

#include <QtGui/QPainter>

#include "theme/theme.h"
#include "widgets/svg_assets.h"

namespace {
// The empty box an illustration keeps while its drawing is read.
constexpr double LOADING_SIDE = 200;
}  // namespace

ThemeAwareSvg::ThemeAwareSvg(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(LOADING_SIDE, LOADING_SIDE);
}

void ThemeAwareSvg::setAssets(SvgAssets* assets) {
    if (_assets == assets) {
        return;
    }
    if (_assets) {
        // Drops all connections from the old store, so its late answers no longer reach this item.
        disconnect(_assets, nullptr, this, nullptr);
    }
    _assets = assets;
    if (_assets) {
        connect(_assets, &SvgAssets::loaded, this, &ThemeAwareSvg::onLoaded);
    }
    emit assetsChanged();
    request();
}

void ThemeAwareSvg::setSource(const QString& source) {
    if (_source == source) {
        return;
    }
    _source = source;
    emit sourceChanged();
    request();
}

void ThemeAwareSvg::setRoles(Theme* roles) {
    if (_roles == roles) {
        return;
    }
    if (_roles) {
        disconnect(_roles, nullptr, this, nullptr);
    }
    _roles = roles;
    if (_roles) {
        connect(_roles, &Theme::changed, this, &ThemeAwareSvg::redraw);
    }
    emit rolesChanged();
    redraw();
}

void ThemeAwareSvg::request() {
    if (!_assets || _source.isEmpty()) {
        return;
    }
    // Cached text skips the Loading state, so the item doesn't collapse to the placeholder box in
    // between.
    if (_assets->cached(_source)) {
        redraw();
        return;
    }
    setImplicitSize(LOADING_SIDE, LOADING_SIDE);
    setStatus(Loading);
    _assets->load(_source);
}

void ThemeAwareSvg::onLoaded(const QString& path, bool ok) {
    // The signal names its path because answers for other sources arrive here too, such as one
    // requested before the source changed.
    if (path != _source) {
        return;
    }
    if (ok) {
        redraw();
    } else {
        setImplicitSize(0, 0);
        setStatus(Error);
        update();
    }
}

void ThemeAwareSvg::redraw() {
    const auto text = _assets ? _assets->cached(_source) : std::nullopt;
    if (!text || !_roles) {
        return;
    }
    const IllustrationRules::SvgColors colors{_roles->secondaryContainer(), _roles->primary(), _roles->surface(),
                                              _roles->outlineVariant()};
    // Recolouring starts from the cached original each time, since text already recoloured no
    // longer holds the placeholders to replace.
    if (!_renderer.load(IllustrationRules::recolorSvg(*text, colors))) {
        setImplicitSize(0, 0);
        setStatus(Error);
        update();
        return;
    }
    setImplicitSize(_renderer.defaultSize().width(), _renderer.defaultSize().height());
    setStatus(Ready);
    update();
}

void ThemeAwareSvg::setStatus(Status status) {
    if (_status != status) {
        _status = status;
        emit statusChanged();
    }
}

void ThemeAwareSvg::paint(QPainter* painter) {
    if (_status == Ready) {
        _renderer.render(painter, boundingRect());
    }
}

StarBackdrop::StarBackdrop(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void StarBackdrop::setColor(const QColor& color) {
    if (_color == color) {
        return;
    }
    _color = color;
    emit colorChanged();
    update();
}

void StarBackdrop::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(IllustrationRules::roundedStar(_shape, boundingRect()), _color);
}
