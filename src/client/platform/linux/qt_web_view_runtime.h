#pragma once

#include <QtCore/QString>

#include <memory>

#include "platform/web_view_runtime.h"

class WebEngineModule;

// Qt WebEngine: present when its helper process and its QML module are installed. The engine
// lives in a module of its own, loaded on the first call that needs it (the version, a hidden
// page), not at start, from beside the executable. Hidden pages run on the persistent "support" profile, whose data and disk
// cache lie in the folder given.
class QtWebViewRuntime final : public WebViewRuntime {
public:
    QtWebViewRuntime();
    ~QtWebViewRuntime() override;
    std::optional<QString> version() const override;
    std::optional<QString> prepareView() override;
    std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) override;

private:
    // The engine, loaded on first use; none when the module cannot be loaded.
    WebEngineModule* engine() const;

    mutable bool _loadTried = false;
    mutable std::unique_ptr<WebEngineModule> _engine;
};

// Readies the graphics for Qt WebEngine before the application object exists, as the engine's
// own start-up would, without loading the engine: where the scene graph draws with OpenGL the
// windows take OpenGL and share one global context, which the engine's pages draw into; where
// it draws in software there is no context to share, and none is made.
void prepareWebEngineSharing();

// Whether the scene graph draws in software: the backend the environment asks for
// ("QT_QUICK_BACKEND", or the older "QMLSCENE_DEVICE"), else the one set in code.
bool softwareSceneGraph();
