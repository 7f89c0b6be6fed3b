/*
 * Forwards QML's key label lookup to KeyboardKeyExt, keeping no state.
 */
#include "widgets/keyboard_keys.h"

#include "shell/keyboard_key.h"

QString KeyboardKeys::label(quint32 physicalKey) const { return KeyboardKeyExt::label(physicalKey); }
