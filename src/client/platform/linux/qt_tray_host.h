#pragma once

#include <QtCore/QPointer>

#include <memory>

#include "platform/tray_host.h"

class QMenu;
class QSystemTrayIcon;

// The tray through QSystemTrayIcon and a QMenu (needs a QApplication). Icons come from the
// client's resources (":/" + asset path). The desktop's tray reports clicks, not presses and
// releases: a click counts as a press followed by a release.
class QtTrayHost final : public TrayHost {
    Q_OBJECT

public:
    explicit QtTrayHost(QObject* parent = nullptr);
    ~QtTrayHost() override;

    void setIcon(const QString& assetPath) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(const std::vector<TrayMenuEntry>& entries) override;
    void popUpContextMenu() override;
    void destroy() override;

private:
    void fill(QMenu& menu, const std::vector<TrayMenuEntry>& entries);

    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
};
