/*
 * Recomputes an info header's insets and action height from KitRules whenever a setter runs.
 */
#include "widgets/info_header_layout.h"

#include "widgets/kit_rules.h"

InfoHeaderLayout::InfoHeaderLayout(QObject* parent) : QObject(parent) { update(); }

void InfoHeaderLayout::setHasActions(bool hasActions) {
    _hasActions = hasActions;
    update();
}

void InfoHeaderLayout::setTextScale(double textScale) {
    _textScale = textScale;
    update();
}

void InfoHeaderLayout::setTitleSmallHeight(double height) {
    _titleSmallHeight = height;
    update();
}

// Emits inputChanged before recomputing, so its handlers still read the old insets; layoutChanged
// follows once both results are stored.
void InfoHeaderLayout::update() {
    emit inputChanged();
    _insets = KitRules::infoHeaderInsets(_hasActions, _textScale);
    _actionHeight = KitRules::infoHeaderActionHeight(_titleSmallHeight, _textScale);
    emit layoutChanged();
}
