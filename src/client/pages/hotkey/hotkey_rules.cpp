/*
 * Rules for hot-key bindings: their display text, the modifiers held with a key, whether a
 * recording may be stored, and how it enters the list. Each function works from its arguments
 * alone, and HotKeyRecorder calls heldModifiers on key-downs.
 */
#include "pages/hotkey/hotkey_rules.h"

#include <QtCore/QStringList>

#include <algorithm>

#include "common/enum_names.h"
#include "shell/keyboard_key.h"

QString HotKeyPageRules::subtitle(const HotKeyAction& binding, const QString& noHotKey) {
    if (!binding.key) {
        return noHotKey;
    }
    QStringList modifiers;
    for (const KeyboardModifier modifier : binding.modifiers) {
        // A modifier is named after its first physical key, whichever of its keys was pressed.
        // Labels A and B with key K read "A B+K".
        modifiers << KeyboardKeyExt::label(KeyboardModifierExt::physicalKeys(modifier).front());
    }
    const QString key = KeyboardKeyExt::label(static_cast<std::uint32_t>(*binding.key));
    return modifiers.isEmpty() ? key : modifiers.join(u' ') + u'+' + key;
}

OrderedSet<KeyboardModifier> HotKeyPageRules::heldModifiers(const std::set<std::uint32_t>& held, std::uint32_t key) {
    OrderedSet<KeyboardModifier> modifiers;
    for (const KeyboardModifier modifier : enumValues<KeyboardModifier>()) {
        const auto keys = KeyboardModifierExt::physicalKeys(modifier);
        const bool isKey = std::ranges::find(keys, key) != keys.end();
        const bool anyHeld = std::ranges::any_of(keys, [&held](std::uint32_t k) { return held.contains(k); });
        // The pressed key never counts as its own modifier, so a modifier pressed alone yields an
        // empty set, which verdict() calls incomplete.
        if (anyHeld && !isKey) {
            modifiers.insert(modifier);
        }
    }
    return modifiers;
}

HotKeyPageRules::Verdict HotKeyPageRules::verdict(const HotKeyAction& recorded, const std::vector<HotKeyAction>& stored) {
    if (!recorded.key || recorded.modifiers.empty()) {
        return Verdict::incomplete;
    }
    // OrderedSet compares by content: the order the keys were pressed in does not count.
    const bool taken = std::ranges::any_of(stored, [&recorded](const HotKeyAction& binding) {
        // The action is not compared, so recording the combination an action already has is a
        // conflict too.
        return binding.key == recorded.key && binding.modifiers == recorded.modifiers;
    });
    return taken ? Verdict::conflict : Verdict::store;
}

std::vector<HotKeyAction> HotKeyPageRules::updateOrAdd(std::vector<HotKeyAction> bindings, const HotKeyAction& binding) {
    // Matching by action replaces a binding in place and keeps its position; a new action goes to
    // the end.
    const auto same = std::ranges::find_if(bindings, [&binding](const HotKeyAction& b) { return b.action == binding.action; });
    if (same != bindings.end()) {
        *same = binding;
    } else {
        bindings.push_back(binding);
    }
    return bindings;
}
