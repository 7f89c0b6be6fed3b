#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <vector>

// The icon of the client in the desktop's notification area, with its tooltip and context
// menu. Each call replaces what it sets; nothing is shown before the first setIcon. Calls never
// fail: a desktop without a notification area simply shows nothing.

struct TrayMenuEntry {
    enum class Kind { normal, checkbox, submenu, separator };
    Kind kind = Kind::normal;
    // Reported back through menuItemChosen.
    int identifier = 0;
    QString label;
    bool checked = false;
    bool disabled = false;
    std::vector<TrayMenuEntry> items;  // the entries of a submenu
    bool operator==(const TrayMenuEntry&) const = default;
};

class TrayHost : public QObject {
    Q_OBJECT

public:
    enum class Button { left, right };
    Q_ENUM(Button)

    using QObject::QObject;

    // `assetPath` is relative to the client's asset folder ("assets/images/icon/...").
    virtual void setIcon(const QString& assetPath) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setContextMenu(const std::vector<TrayMenuEntry>& entries) = 0;
    // Opens the context menu at the pointer and brings the client to the front.
    virtual void popUpContextMenu() = 0;
    // Removes the icon; a later setIcon shows it again.
    virtual void destroy() = 0;

signals:
    void buttonPressed(TrayHost::Button button);
    void buttonReleased(TrayHost::Button button);
    // The user chose the menu entry with this identifier.
    void menuItemChosen(int identifier);
};
