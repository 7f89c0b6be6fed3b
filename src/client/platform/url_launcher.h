#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

// Opens a web address in the user's browser. Screens call it from QML.
class UrlLauncher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Hands `url` to the system's handler; false when none took it. Returns at once.
    Q_INVOKABLE virtual bool openUrl(const QString& url) = 0;
};
