#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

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
// makes the viewless page of the live-support warm-up.
class WebViewRuntime {
public:
    virtual ~WebViewRuntime() = default;
    // The engine's version text; none when no engine can run here (its helper process or its
    // QML module is missing).
    virtual std::optional<QString> version() const = 0;
    // Checks that a view can be made now; the failure's text when it cannot.
    virtual std::optional<QString> prepareView() = 0;
    // A page that is never shown, on the live-support profile kept in `profileFolder`. Raises std::runtime_error when
    // the engine cannot make one.
    virtual std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) = 0;
};
