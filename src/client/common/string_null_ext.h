#pragma once

#include <QtCore/QString>

#include <initializer_list>
#include <optional>
#include <span>

// Helpers on texts that may be absent.
namespace StringNullExt {

// The first of `self` and then `others`, in order, that is not empty after trimming, returned
// trimmed; the empty text when none is.
QString takeFirstValid(const std::optional<QString>& self, std::span<const std::optional<QString>> others);
QString takeFirstValid(const std::optional<QString>& self, std::initializer_list<std::optional<QString>> others);

}  // namespace StringNullExt
