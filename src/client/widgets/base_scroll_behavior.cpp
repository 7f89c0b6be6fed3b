/*
 * Gives vertical lists a scroll bar and horizontal ones none, while the hidden-bar variant refuses
 * it for both.
 */
#include "widgets/base_scroll_behavior.h"

bool buildsScrollbar(Qt::Orientation orientation) { return orientation == Qt::Vertical; }

bool BaseScrollBehavior::showsScrollBar(int orientation) const { return buildsScrollbar(static_cast<Qt::Orientation>(orientation)); }

bool HiddenBarScrollBehavior::showsScrollBar(int /*orientation*/) const { return false; }
