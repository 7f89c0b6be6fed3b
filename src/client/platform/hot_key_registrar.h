#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/keyboard_modifier.h"

// One system-wide key combination as handed to the desktop.
struct HotKey {
    QString identifier;
    // The physical key as a USB HID usage (page 7 in the upper half, e.g. 0x00070004 for A).
    std::uint32_t physicalKey = 0;
    std::vector<KeyboardModifier> modifiers;
    bool operator==(const HotKey&) const = default;
};

// System-wide hot keys: combinations that reach the client while another program has the
// keyboard focus. Registrations live until unregisterAll() or the end of the process.
class HotKeyRegistrar : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes once every hot key registered by this client is gone. Never fails.
    virtual QCoro::Task<void> unregisterAll() = 0;
    // Completes once the desktop has taken or refused `hotKey`. A refusal (a combination
    // another program holds, a key the desktop cannot bind, a desktop without global hot keys)
    // is logged by the backend and otherwise ignored: the key never fires.
    virtual QCoro::Task<void> registerHotKey(HotKey hotKey) = 0;

signals:
    // The combination of the registered hot key `identifier` was pressed or released.
    void keyDown(const QString& identifier);
    void keyUp(const QString& identifier);
};
