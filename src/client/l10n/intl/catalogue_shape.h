#pragma once

#include <QtCore/QString>

#include <optional>

class MessageLookup;

// What every catalogue shares with the English one: the same keys in the same order, the same
// kind of value per key, the same function names and argument counts, and the same number of
// line feeds in each text. The first difference, naming its key; none when the shapes agree.
std::optional<QString> catalogueShapeFault(const MessageLookup& english, const MessageLookup& other);
