#pragma once

#include <QtCore/QObject>

#include <functional>
#include <vector>

#include "models/app_settings.h"
#include "models/system_states.h"
#include "models/view_settings.h"

// What the desktop shell's managers read of the application state, with a change signal per
// cell. The signals fire after the new value is in place; a cell may signal without a change
// of value, so watchers compare with the value they saw last. Implemented by the global state.
class ShellState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The process was started with "--auto-start".
    virtual bool isAutoStart() const = 0;
    virtual AppSettingProps appSetting() const = 0;
    virtual WindowProps windowSetting() const = 0;
    // Replaces the window settings by `update` of the current ones.
    virtual void updateWindowSetting(const std::function<WindowProps(const WindowProps&)>& update) = 0;
    virtual std::vector<HotKeyAction> hotKeyActions() const = 0;
    virtual TrayState trayState() const = 0;

signals:
    void appSettingChanged();
    void hotKeyActionsChanged();
    void trayStateChanged();
};
