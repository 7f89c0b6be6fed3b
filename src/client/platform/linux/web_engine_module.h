#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>

// What the client asks of Qt WebEngine, compiled apart into a module of its own
// ("libvemra_web_engine.so") that the client loads the first time it needs the engine: the
// engine's library costs tens of MiB and a graphics context at start, which a client that shows
// no web page never repays. Plain classes only, so no type of the client crosses into the module.

// A page with no view. `load` starts at once; the callback given at its making is told the end
// of each navigation. Destroying it stops the page and frees its renderer.
class WebEngineModulePage {
public:
    virtual ~WebEngineModulePage() = default;
    virtual void load(const QUrl& url) = 0;
};

// The engine, made by the module's entry point.
class WebEngineModule {
public:
    virtual ~WebEngineModule() = default;
    // The engine's version and the Chromium version it is built on.
    virtual QString version() const = 0;
    // A page on the persistent "support" profile kept in `profileFolder` (the folder exists);
    // `finished` is called with each navigation's outcome.
    virtual std::unique_ptr<WebEngineModulePage> createPage(const QString& profileFolder,
                                                            std::function<void(bool)> finished) = 0;
};

// The module's one exported symbol: answers a new engine, which the caller owns and deletes while
// the application object lives.
extern "C" {
using VemraWebEngineEntry = WebEngineModule* (*)();
}
inline constexpr const char* WEB_ENGINE_MODULE_ENTRY = "vemraWebEngineModule";
