#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class LogSink;
class Timer;
class UrlLauncher;
class WebViewRuntime;

// One embedded web page (the checkout, the live-support chat): whether its view may be made,
// loading, failed with a detail, ready, the 10 s limit on the progress indicator and the way
// out to the default browser. The QML view forwards its engine's events here; log lines begin
// with the given prefix ("[Pay] ", "[Crisp] "). `start` begins: the engine is readied off the
// event loop first, so the page draws its loading state meanwhile. A main frame that fails to
// load shows the failure view with a retry instead of the engine's own error page. `close` ends
// it for good, after which nothing changes and a view that comes up late is let go at once.
class EmbeddedWebModel : public QObject {
    Q_OBJECT
    // The progress indicator shows.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The view could not be made; `failureDetail` says why ("" when nothing).
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString failureDetail READ failureDetail NOTIFY changed)
    // The view should exist (the QML loader is active).
    Q_PROPERTY(bool viewWanted READ viewWanted NOTIFY changed)
    // The view exists and has been given the address: it shows.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    // The address the view loads; empty until ready.
    Q_PROPERTY(QUrl viewUrl READ viewUrl NOTIFY changed)
    // The failure is the page's own load, which a retry may mend.
    Q_PROPERTY(bool retryable READ retryable NOTIFY changed)
    // The address may go to the browser (a refused one may not).
    Q_PROPERTY(bool openable READ openable CONSTANT)

public:
    struct Services {
        WebViewRuntime& runtime;
        UrlLauncher& launcher;
        Clock& clock;
        LogSink& log;
    };
    struct Page {
        // The page's address, for the view and the browser.
        QUrl address;
        // "[Pay] " or "[Crisp] ".
        QString logPrefix;
        // What the init failure's line says after the prefix.
        QString initFailedLine = QStringLiteral("WebView2 init failed: ");
        // Every loading event is logged (the chat).
        bool logLoadingStates = false;
        // Told every address the view reaches (the checkout watches for the shop's order page).
        std::function<void(const QString&)> onAddress;
        // Why the address may not be loaded or opened at all (logged after the prefix); none
        // when it may.
        std::optional<QString> refusal;
    };

    static constexpr auto NO_RUNTIME_DETAIL = "WebView2 Runtime 未安装";
    static constexpr auto INIT_FAILED_DETAIL = "WebView2 初始化失败: ";

    EmbeddedWebModel(Services services, Page page, QObject* parent = nullptr);
    ~EmbeddedWebModel() override;

    // Starts the spinner's limit, readies the engine and asks the runtime for a view. Once.
    Q_INVOKABLE void start();
    // After a failed load: loads the page again in a new view.
    Q_INVOKABLE void retry();
    // The page went: timers and the view go with it.
    Q_INVOKABLE void close();
    bool closed() const { return _closed; }
    // A page that owns this model takes it with it when it goes.
    Q_INVOKABLE void attachTo(QObject* page) { setParent(page); }

    // From the view: it was made (false when the page has gone and it must be let go), could not
    // be made, a loading event ("loading" or "navigationCompleted"), a new address, and a main
    // frame that failed to load `url` with the engine's error code and text.
    Q_INVOKABLE bool viewCreated();
    Q_INVOKABLE void viewFailed(const QString& error);
    Q_INVOKABLE void loadingEvent(const QString& state);
    Q_INVOKABLE void addressChanged(const QUrl& address);
    Q_INVOKABLE void loadFailed(const QUrl& url, int errorCode, const QString& errorText);
    // Hands the address to the default browser; a refusal is only logged.
    Q_INVOKABLE void openExternally();

    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    QString failureDetail() const { return _failureDetail; }
    bool viewWanted() const { return _viewWanted; }
    bool ready() const { return _ready; }
    QUrl viewUrl() const { return _ready ? _page.address : QUrl(); }
    bool retryable() const { return _retryable; }
    bool openable() const { return !_page.refusal.has_value(); }

    // "navigationCompleted" ends loading.
    static constexpr auto NAVIGATION_COMPLETED = "navigationCompleted";

signals:
    void changed();

private:
    QCoro::Task<void> open();
    void markFailed(const QString& detail);
    void spinnerTimedOut();
    void log(const QString& line);

    Services _s;
    Page _page;
    std::unique_ptr<Timer> _spinner;
    bool _started = false;
    bool _closed = false;
    bool _loading = true;
    bool _failed = false;
    QString _failureDetail;
    bool _viewWanted = false;
    bool _ready = false;
    bool _retryable = false;
};
