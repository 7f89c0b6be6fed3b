#pragma once

#include <QtCore/QByteArray>

#include <optional>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
// Stored files are checked with it before they are parsed, so a damaged file is told apart
// from a file that merely holds other JSON.

// The offset of the first byte that breaks strict UTF-8; none when all of `bytes` is valid.
std::optional<qsizetype> firstInvalidUtf8(const QByteArray& bytes);
