/*
 * Stores the latest icon, tooltip and menu given to the tray, and turns the test's simulated input
 * into the signals of the base class.
 */
#pragma once

#include "platform/tray_host.h"

// Keeps what the tray shows; tests play clicks and menu choices.
class FakeTrayHost final : public TrayHost {
    Q_OBJECT

public:
    using TrayHost::TrayHost;

    void setIcon(const QString& assetPath) override {
        icon = assetPath;
        shown = true;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setContextMenu(const std::vector<TrayMenuEntry>& entries) override {
        menu = entries;
        ++menuUpdates;
    }
    void popUpContextMenu() override { ++popUps; }
    // Clears the visible flag alone, so a test can still inspect the last icon and menu; a later
    // setIcon shows the tray again.
    void destroy() override { shown = false; }

    void press(Button button) { emit buttonPressed(button); }
    void releaseButton(Button button) { emit buttonReleased(button); }
    // The identifier is not looked up in the stored menu, so a test can also send one that no
    // entry has.
    void choose(int identifier) { emit menuItemChosen(identifier); }

    QString icon;
    QString toolTip;
    std::vector<TrayMenuEntry> menu;
    int menuUpdates = 0;
    int popUps = 0;
    bool shown = false;
};
