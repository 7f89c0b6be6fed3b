#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <set>
#include <vector>

#include "models/view_settings.h"

// What the hot-key page and its recorder decide, apart from drawing them.
namespace HotKeyPageRules {

// The row's subtitle: `noHotKey` without a key; else the modifiers' labels (each its first
// key's) joined by spaces, "+" after them when there are any, and the key's label.
QString subtitle(const HotKeyAction& binding, const QString& noHotKey);

// The modifiers of a key-down of `key` while `held` are down (`key` among them), in the order
// of KeyboardModifier: each with one of its keys held, unless `key` is one of its keys.
OrderedSet<KeyboardModifier> heldModifiers(const std::set<std::uint32_t>& held, std::uint32_t key);

// What Confirm makes of a recorded binding against the stored ones.
enum class Verdict {
    incomplete,  // no key or no modifier
    conflict,    // a stored binding (the action's own too) has the same key and modifiers
    store,
};
Verdict verdict(const HotKeyAction& recorded, const std::vector<HotKeyAction>& stored);

// `bindings` with the entry of `binding`'s action replaced in place, or `binding` appended.
std::vector<HotKeyAction> updateOrAdd(std::vector<HotKeyAction> bindings, const HotKeyAction& binding);

}  // namespace HotKeyPageRules
