#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtQml/qqml.h>

#include <optional>

class QQuickItem;
class Theme;

// What the kit's elements inherit down the item tree, as the attached `KitScope`: the colour
// roles they draw with (the Theme singleton unless a subtree sets another scheme), the colour
// and size of icons (on-surface-variant and 24 unless set), and whether filled and icon buttons
// are compact. A value set on an item holds for its whole subtree until a descendant sets its
// own. A popup inherits from the item it is declared in (its parent), and the kit's popups hand
// that on to their content.
class KitScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(Theme* roles READ roles WRITE setRoles RESET resetRoles NOTIFY rolesChanged)
    Q_PROPERTY(bool compactFilledButtons READ compactFilledButtons WRITE setCompactFilledButtons NOTIFY compactChanged)
    Q_PROPERTY(bool compactIconButtons READ compactIconButtons WRITE setCompactIconButtons NOTIFY compactChanged)
    Q_PROPERTY(QColor iconColor READ iconColor WRITE setIconColor NOTIFY iconChanged)
    Q_PROPERTY(double iconSize READ iconSize WRITE setIconSize NOTIFY iconChanged)
    QML_ATTACHED(KitScope)

public:
    explicit KitScope(QObject* owner);

    static KitScope* qmlAttachedProperties(QObject* owner);

    Theme* roles() const;
    void setRoles(Theme* roles);
    void resetRoles();
    bool compactFilledButtons() const;
    void setCompactFilledButtons(bool compact);
    bool compactIconButtons() const;
    void setCompactIconButtons(bool compact);
    QColor iconColor() const;
    void setIconColor(const QColor& color);
    double iconSize() const;
    void setIconSize(double size);

signals:
    void rolesChanged();
    void compactChanged();
    void iconChanged();

private slots:
    void relink();

private:
    Theme* fallbackRoles() const;
    // The default icon colour is a role of the scheme: a scope that finds its roles itself (set
    // here, or the singleton at the top) tells of their changes; the scopes below follow it.
    void watchRoles();
    bool inheritedFlag(std::optional<bool> KitScope::*flag) const;
    void setFlag(std::optional<bool> KitScope::*flag, bool value);
    // The icon colour this item or the nearest item above it set.
    std::optional<QColor> setIconColorAbove() const;

    QObject* _owner;
    QPointer<KitScope> _parent;
    QPointer<Theme> _roles;
    std::optional<bool> _compactFilled;
    std::optional<bool> _compactIcon;
    std::optional<QColor> _iconColor;
    std::optional<double> _iconSize;
    mutable QPointer<Theme> _fallback;
    // The roles this scope had when its item left the tree.
    QPointer<Theme> _detachedRoles;
    QMetaObject::Connection _rolesColours;
};
