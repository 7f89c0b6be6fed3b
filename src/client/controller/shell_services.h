#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/result.h"
#include "models/system_states.h"

// What the controller calls on the desktop shell, which sits above it. The shell's classes
// implement these (Window, Tray, AutoLaunch, LinkManager, Picker); the composition root hands
// them over. All run on the event loop.

// The main window as the controller shows and hides it. A QObject, so that a group may hold
// it through a QPointer.
class WindowService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Resumes rendering, shows and focuses the window and puts it back on the taskbar; ends
    // when the window has done so. Never fails.
    virtual QCoro::Task<void> show() = 0;
    // Asks for a rendering pause (it takes effect 5 s later), hides the window and takes it off
    // the taskbar; ends when the window has done so. Never fails.
    virtual QCoro::Task<void> hide() = 0;
    // Asks the window and logs "window visible check: " with the answer; none when the window
    // gives no answer.
    virtual QCoro::Task<std::optional<bool>> isVisible() = 0;
};

// Hides the window when it is visible or its visibility cannot be told, shows it otherwise
// (the show-or-hide hot key and toggle).
QCoro::Task<void> toggleWindowVisibility(QPointer<WindowService> window);

// The tray icon as the controller refreshes and removes it.
class TrayService {
public:
    virtual ~TrayService() = default;
    // Sets the icon and the tooltip, then the whole context menu; ends once the tray host has
    // them. Never fails.
    virtual QCoro::Task<void> update(TrayState state) = 0;
    // Removes the icon; ends once it is gone. Never fails.
    virtual QCoro::Task<void> destroy() = 0;
};

// The log-on start entry as the controller makes it follow the setting.
class AutoLaunchService {
public:
    virtual ~AutoLaunchService() = default;
    // Enables or disables the entry when its state differs from `wanted`; ends once the state
    // was read (the change itself is not awaited). Never fails: a failed read counts as off.
    virtual QCoro::Task<void> updateStatus(bool wanted) = 0;
};

// The incoming deep links as the controller listens to them.
class LinkService {
public:
    // Takes the subscription address of an "install-config" link.
    using Handler = std::function<void(const QString& address)>;

    virtual ~LinkService() = default;
    // Stops a previous subscription and listens with `handler`; ends once listening. Only
    // install-config links with a "url" reach the handler. Never fails.
    virtual QCoro::Task<void> initAppLinksListen(Handler handler) = 0;
};

// A file the user picked.
struct PickedFile {
    QString name;
    QString path;
    std::optional<QByteArray> bytes;  // when asked for
    bool operator==(const PickedFile&) const = default;
};

// The file and QR-code pickers the controller opens. Each ends when the user closes the
// dialog: a success with the value, a success without value when the user cancelled, or an
// error with the reason.
class PickerService {
public:
    virtual ~PickerService() = default;
    // One file, with its bytes unless `withData` is false.
    virtual QCoro::Task<Result<PickedFile>> pickerFile(bool withData = true) = 0;
    // Offers the file at `path` for saving as `fileName`, copies it to the chosen path and
    // then deletes `path` whether or not a path was chosen; answers the chosen path.
    virtual QCoro::Task<Result<QString>> saveFileWithPath(QString fileName, QString path) = 0;
    // Lets the user pick an image and reads its QR codes; answers the first code's text when it
    // is an http, https or ftp address, else fails with "Please upload a valid QR code".
    virtual QCoro::Task<Result<QString>> pickerConfigQRCode() = 0;
};
