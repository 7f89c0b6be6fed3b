/*
 * Picks the first text with something other than white space in it, treating an absent text and a
 * blank one alike.
 */
#include "common/string_null_ext.h"

namespace StringNullExt {

QString takeFirstValid(const std::optional<QString>& self, std::span<const std::optional<QString>> others) {
    if (self) {
        if (QString trimmed = self->trimmed(); !trimmed.isEmpty()) {
            return trimmed;
        }
    }
    for (const auto& other : others) {
        if (other) {
            if (QString trimmed = other->trimmed(); !trimmed.isEmpty()) {
                return trimmed;
            }
        }
    }
    return {};
}

QString takeFirstValid(const std::optional<QString>& self, std::initializer_list<std::optional<QString>> others) {
    // The explicit span selects the other overload; passing the list itself would call this
    // function again without end.
    return takeFirstValid(self, std::span<const std::optional<QString>>(others.begin(), others.size()));
}

}  // namespace StringNullExt
