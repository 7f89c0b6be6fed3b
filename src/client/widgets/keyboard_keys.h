#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

// Key cap labels for QML (KeyboardKeyBox).
class KeyboardKeys : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // The label of a physical key (a USB HID usage); "Unknown" for keys without one.
    Q_INVOKABLE QString label(quint32 physicalKey) const;
};
