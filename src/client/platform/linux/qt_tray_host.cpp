/*
 * Shows a tray icon with a context menu and turns clicks and menu choices into signals. The menu
 * exists from construction on, while the icon is made by the first setIcon() and dropped by
 * destroy(); a later setIcon() makes a new one on the same menu. setContextMenu() rebuilds the
 * entries from the list it is given, and a chosen one is reported by its identifier.
 */
#include "platform/linux/qt_tray_host.h"

#include <QtGui/QCursor>
#include <QtGui/QIcon>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

namespace {

// Assets are compiled into the client's resources under their asset path.
QString resourcePath(const QString& assetPath) { return QStringLiteral(":/") + assetPath; }

}  // namespace

QtTrayHost::QtTrayHost(QObject* parent) : TrayHost(parent), _menu(std::make_unique<QMenu>()) {}

QtTrayHost::~QtTrayHost() = default;

void QtTrayHost::setIcon(const QString& assetPath) {
    if (!_icon) {
        _icon = std::make_unique<QSystemTrayIcon>();
        // The tray icon does not take ownership of the menu, so the menu outlasts destroy().
        _icon->setContextMenu(_menu.get());
        connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            const Button button = reason == QSystemTrayIcon::Context ? Button::right : Button::left;
            // Double and middle clicks are left out here; they would otherwise count as left
            // clicks.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                emit buttonPressed(button);
                emit buttonReleased(button);
            }
        });
    }
    _icon->setIcon(QIcon(resourcePath(assetPath)));
    _icon->show();
}

void QtTrayHost::setToolTip(const QString& text) {
    // Without an icon the text is dropped, not kept, so the tooltip has to be set after setIcon().
    if (_icon) {
        _icon->setToolTip(text);
    }
}

void QtTrayHost::setContextMenu(const std::vector<TrayMenuEntry>& entries) {
    _menu->clear();
    fill(*_menu, entries);
}

void QtTrayHost::fill(QMenu& menu, const std::vector<TrayMenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case TrayMenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case TrayMenuEntry::Kind::submenu: {
            QMenu* sub = menu.addMenu(entry.label);
            sub->setEnabled(!entry.disabled);
            fill(*sub, entry.items);
            break;
        }
        case TrayMenuEntry::Kind::normal:
        case TrayMenuEntry::Kind::checkbox: {
            QAction* action = menu.addAction(entry.label);
            action->setEnabled(!entry.disabled);
            if (entry.kind == TrayMenuEntry::Kind::checkbox) {
                action->setCheckable(true);
                action->setChecked(entry.checked);
            }
            // Copied by value, since the action can fire long after the caller's list is gone.
            const int identifier = entry.identifier;
            connect(action, &QAction::triggered, this, [this, identifier] { emit menuItemChosen(identifier); });
            break;
        }
        }
    }
}

void QtTrayHost::popUpContextMenu() {
    // The desktop's tray opens the menu itself on a right click; open it when it has not.
    if (!_menu->isVisible()) {
        _menu->popup(QCursor::pos());
        _menu->activateWindow();
    }
}

void QtTrayHost::destroy() {
    if (_icon) {
        _icon->hide();
        _icon.reset();
    }
}
