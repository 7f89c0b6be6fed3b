/*
 * Holds a card's inputs and the colours computed from them. Every setter and the theme's `changed`
 * signal lead to the private update(). Inputs and results have separate signals, so colour
 * bindings stay quiet when an input changes without altering a colour.
 */
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QColor>

#include "widgets/kit_rules.h"

class Theme;

// A common card's colours for QML (KitRules::cardColors) from its type, state and roles.
class CardStyle : public QObject {
    Q_OBJECT
    Q_PROPERTY(Type type READ type WRITE setType NOTIFY inputChanged)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY inputChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY inputChanged)
    Q_PROPERTY(Theme* roles READ roles WRITE setRoles NOTIFY inputChanged)
    Q_PROPERTY(QColor background READ background NOTIFY colorsChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY colorsChanged)
    Q_PROPERTY(QColor border READ border NOTIFY colorsChanged)
    Q_PROPERTY(double borderWidth READ borderWidth NOTIFY colorsChanged)

public:
    enum Type { Plain, Filled };
    Q_ENUM(Type)

    using QObject::QObject;

    Type type() const { return _type; }
    void setType(Type type);
    bool selected() const { return _selected; }
    void setSelected(bool selected);
    bool active() const { return _active; }
    void setActive(bool active);
    Theme* roles() const { return _roles; }
    void setRoles(Theme* roles);

    QColor background() const { return _colors.background; }
    QColor foreground() const { return _colors.foreground; }
    QColor border() const { return _colors.border; }
    double borderWidth() const { return _colors.borderWidth; }

signals:
    void inputChanged();
    void colorsChanged();

private:
    void update();

    Type _type = Plain;
    bool _selected = false;
    bool _active = false;
    // Not owned. The QPointer becomes null when the Theme is destroyed, so update() then keeps the
    // last colours instead of reading a dead object.
    QPointer<Theme> _roles;
    // Holds default values until roles are set, as update() computes nothing without them.
    KitRules::CardColors _colors;
};
