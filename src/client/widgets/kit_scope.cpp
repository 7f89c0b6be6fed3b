/*
 * Resolves inherited drawing settings by walking up a chain of scopes, one for each item, until
 * one has a value of its own; otherwise a default applies. relink() ties a scope to the one of the
 * item above and runs at construction and on each parent change. Values are not copied down:
 * getters ask the parent scope each time, and change signals travel down the same links so that
 * bindings read again. Icon colour also depends on the scheme in use, so the topmost scope or one
 * with its own roles listens to that Theme.
 */
#include "widgets/kit_scope.h"

#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>

#include "theme/theme.h"

namespace {

// Material's icon size.
constexpr double DEFAULT_ICON_SIZE = 24;

}  // namespace

KitScope::KitScope(QObject* owner) : QObject(owner), _owner(owner) {
    // The default icon colour is a role.
    connect(this, &KitScope::rolesChanged, this, &KitScope::iconChanged);
    // Setting or losing own roles changes which Theme has to be listened to.
    connect(this, &KitScope::rolesChanged, this, &KitScope::watchRoles);
    if (auto* item = qobject_cast<QQuickItem*>(owner)) {
        connect(item, &QQuickItem::parentChanged, this, &KitScope::relink);
    } else if (owner->metaObject()->indexOfSignal("parentChanged()") >= 0) {
        // A popup: it inherits from the item that opens it.
        connect(owner, SIGNAL(parentChanged()), this, SLOT(relink()));
    }
    relink();
}

KitScope* KitScope::qmlAttachedProperties(QObject* owner) { return new KitScope(owner); }

void KitScope::relink() {
    // Taken before the link is cut, since afterwards roles() could no longer reach the old
    // parent's scheme.
    Theme* const before = roles();
    if (_parent) {
        // Without this a moved item would still react to its former parent's signals, and
        // returning to that parent would connect them twice.
        disconnect(_parent, nullptr, this, nullptr);
    }
    const bool wasLinked = _parent != nullptr;
    _parent = nullptr;
    auto* item = qobject_cast<QQuickItem*>(_owner);
    QQuickItem* above = item ? item->parentItem() : _owner->property("parent").value<QQuickItem*>();
    if (above) {
        // `true` creates the scope above if it is missing. Its constructor relinks in turn, so the
        // chain is built up to the root.
        _parent = qobject_cast<KitScope*>(qmlAttachedPropertiesObject<KitScope>(above, true));
    }
    // An item taken out of the tree (torn down, or between two parents) keeps the scheme it drew
    // with: while it is torn down its context, and so the Theme singleton, may be gone already.
    if (_parent) {
        _detachedRoles = nullptr;
    } else if (wasLinked) {
        _detachedRoles = before;
    }
    if (_parent) {
        // With roles of its own this scope hides the parent's, so a change above stops here and
        // does not reach the scopes below.
        connect(_parent, &KitScope::rolesChanged, this, [this] {
            if (!_roles) {
                emit rolesChanged();
            }
        });
        connect(_parent, &KitScope::compactChanged, this, &KitScope::compactChanged);
        connect(_parent, &KitScope::iconChanged, this, &KitScope::iconChanged);
    }
    // A move under another parent may change everything inherited.
    if (roles() != before) {
        // The constructor's connections turn this into iconChanged and watchRoles(). With
        // unchanged roles the watch still needs renewing, because gaining or losing a parent
        // decides who listens.
        emit rolesChanged();
    } else {
        watchRoles();
    }
    emit compactChanged();
    emit iconChanged();
}

void KitScope::watchRoles() {
    disconnect(_rolesColours);
    // A linked scope without own roles watches nothing: its parent's iconChanged already reaches
    // it, and listening to the Theme as well would signal twice.
    Theme* watched = _roles ? _roles.data() : (_parent ? nullptr : roles());
    if (watched) {
        _rolesColours = connect(watched, &Theme::changed, this, &KitScope::iconChanged);
    }
}

Theme* KitScope::fallbackRoles() const {
    // Looked up on first need and then cached; the QPointer turns null if the Theme is destroyed,
    // which leads to a new lookup. An owner without an engine leaves it null, so callers must
    // handle null.
    if (!_fallback) {
        if (QQmlEngine* engine = qmlEngine(_owner)) {
            const int id = qmlTypeId("Vemra.Widgets", 1, 0, "Theme");
            _fallback = engine->singletonInstance<Theme*>(id);
        }
    }
    return _fallback;
}

Theme* KitScope::roles() const {
    if (_roles) {
        return _roles;
    }
    if (_parent) {
        return _parent->roles();
    }
    return _detachedRoles ? _detachedRoles.data() : fallbackRoles();
}

void KitScope::setRoles(Theme* roles) {
    if (_roles == roles) {
        return;
    }
    _roles = roles;
    emit rolesChanged();
}

void KitScope::resetRoles() { setRoles(nullptr); }

bool KitScope::inheritedFlag(std::optional<bool> KitScope::*flag) const {
    // An explicit false also ends the search: it overrides a true set further up, which an unset
    // flag would inherit.
    if (this->*flag) {
        return *(this->*flag);
    }
    return _parent && _parent->inheritedFlag(flag);
}

void KitScope::setFlag(std::optional<bool> KitScope::*flag, bool value) {
    this->*flag = value;
    // Both compact properties share this signal, so setting one makes bindings on the other read
    // again too.
    emit compactChanged();
}

bool KitScope::compactFilledButtons() const { return inheritedFlag(&KitScope::_compactFilled); }
void KitScope::setCompactFilledButtons(bool compact) { setFlag(&KitScope::_compactFilled, compact); }
bool KitScope::compactIconButtons() const { return inheritedFlag(&KitScope::_compactIcon); }
void KitScope::setCompactIconButtons(bool compact) { setFlag(&KitScope::_compactIcon, compact); }

std::optional<QColor> KitScope::setIconColorAbove() const {
    if (_iconColor) {
        return _iconColor;
    }
    return _parent ? _parent->setIconColorAbove() : std::nullopt;
}

QColor KitScope::iconColor() const {
    // A colour set anywhere above wins over the role, even when a scope in between sets its own
    // roles.
    if (const auto set = setIconColorAbove()) {
        return *set;
    }
    Theme* scheme = roles();
    return scheme ? scheme->onSurfaceVariant() : QColor();
}

void KitScope::setIconColor(const QColor& color) {
    _iconColor = color;
    emit iconChanged();
}

double KitScope::iconSize() const {
    if (_iconSize) {
        return *_iconSize;
    }
    return _parent ? _parent->iconSize() : DEFAULT_ICON_SIZE;
}

void KitScope::setIconSize(double size) {
    _iconSize = size;
    emit iconChanged();
}
