#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

// The system clipboard. Screens call it from QML, so it is an object with an invokable setter.
class Clipboard : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Puts `text` on the clipboard; false when the system refused it. Returns at once.
    Q_INVOKABLE virtual bool setText(const QString& text) = 0;
    // The clipboard's plain text; none when it holds no text or cannot be read. Returns at once.
    virtual std::optional<QString> text() = 0;
};
