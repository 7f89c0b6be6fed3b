/*
 * Turns window events into listener names through the EnumInfo table.
 */
#include "platform/native_window.h"

QString windowEventName(WindowEvent event) {
    const auto name = enumName(event);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}
