#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// A web page loaded with no view, on the live-support profile, so that its resources land in
// that profile's disk cache. `load` starts at once; `loadFinished` tells the end of each
// navigation, whatever its outcome. Destroying it stops the page and frees its renderer.
class HiddenWebPage : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void load(const QUrl& url) = 0;

signals:
    void loadFinished(bool ok);
};

// The embedded web engine. The screens' views live in QML; this says whether they can run and
// makes the viewless page of the live-support warm-up. It never ends the process: what this
// machine cannot run is answered as no engine.
class WebViewRuntime {
public:
    virtual ~WebViewRuntime() = default;
    // Readies what the engine needs without holding the event loop (its library is mapped on a
    // worker); ends once a later `version()` answers at once. Never raises.
    virtual QCoro::Task<void> preload() { co_return; }
    // The engine's name and version ("Qt WebEngine 6.4.2, Chromium 102.0.5005.177"); none when no
    // engine can run here (its helper process, its QML module or its library is missing). The
    // first call starts the engine with the switches this machine needs.
    virtual std::optional<QString> version() const = 0;
    // What the first start found, once: why no engine runs, or each switch this machine needed
    // with its reason; empty on later calls.
    virtual QStringList takeStartNotes() { return {}; }
    // Checks that a view can be made now; the failure's text when it cannot.
    virtual std::optional<QString> prepareView() = 0;
    // A page that is never shown, on the live-support profile kept in `profileFolder`. Raises std::runtime_error when
    // the engine cannot make one.
    virtual std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) = 0;
};
