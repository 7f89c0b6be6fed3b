/*
 * Recomputes a card's colours after each setter call or theme change, and announces them only if
 * they differ.
 */
#include "widgets/card_style.h"

#include "theme/theme.h"

void CardStyle::setType(Type type) {
    _type = type;
    update();
}

void CardStyle::setSelected(bool selected) {
    _selected = selected;
    update();
}

void CardStyle::setActive(bool active) {
    _active = active;
    update();
}

void CardStyle::setRoles(Theme* roles) {
    // Without this, a replaced theme would keep triggering update(), and setting the same theme
    // twice would connect it twice.
    if (_roles) {
        disconnect(_roles, nullptr, this, nullptr);
    }
    _roles = roles;
    if (_roles) {
        connect(_roles, &Theme::changed, this, &CardStyle::update);
    }
    update();
}

void CardStyle::update() {
    emit inputChanged();
    // Without roles the last colours stay.
    if (!_roles) {
        return;
    }
    const auto next = KitRules::cardColors(_type == Filled ? CommonCardType::filled : CommonCardType::plain, _selected,
                                           _active, *_roles);
    if (next != _colors) {
        _colors = next;
        emit colorsChanged();
    }
}
