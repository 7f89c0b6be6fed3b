#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

#include "platform/web_view_runtime.h"

class WebEngineModule;

// Qt WebEngine: present when its helper process and its QML module are installed. The engine
// lives in a module of its own, loaded on the first call that needs it (the version, a hidden
// page), not at start, from beside the executable. Before that first start it is given the
// switches this machine needs (see webEngineSwitches), so it neither aborts as root nor asks for
// a GPU that is not there. Hidden pages run on the persistent "support" profile, whose data and
// disk cache lie in the folder given.
class QtWebViewRuntime final : public WebViewRuntime {
public:
    QtWebViewRuntime();
    ~QtWebViewRuntime() override;
    QCoro::Task<void> preload() override;
    std::optional<QString> version() const override;
    QStringList takeStartNotes() override;
    std::optional<QString> prepareView() override;
    std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) override;

private:
    // The engine, started on first use; none when it cannot run here (the reason is a note).
    WebEngineModule* engine() const;

    bool _mapped = false;
    mutable bool _loadTried = false;
    mutable std::unique_ptr<WebEngineModule> _engine;
    mutable QStringList _notes;
};

// A switch the engine starts with because of this machine, and why.
struct WebEngineSwitch {
    QString flag;
    QString reason;

    bool operator==(const WebEngineSwitch&) const = default;
};

// The switches the engine needs: "--no-sandbox" when the process runs as root (the engine's
// sandbox refuses root and ends the process), "--disable-gpu" when the scene graph draws in
// software or no OpenGL context can be made. A switch already among `present` (the engine's
// flags as the environment gives them) is not repeated; `sandboxOff` says the environment
// already switched the sandbox off its own way.
QList<WebEngineSwitch> webEngineSwitches(bool root, bool openGlUsable, const QStringList& present, bool sandboxOff);

// Readies the graphics for Qt WebEngine before the application object exists, as the engine's
// own start-up would, without loading the engine: where the scene graph draws with OpenGL the
// windows take OpenGL and share one global context, which the engine's pages draw into; where
// it draws in software there is no context to share, and none is made.
void prepareWebEngineSharing();

// Whether the scene graph draws in software: the backend the environment asks for
// ("QT_QUICK_BACKEND", or the older "QMLSCENE_DEVICE"), else the one set in code.
bool softwareSceneGraph();
