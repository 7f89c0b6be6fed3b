#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslCertificate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/clock.h"
#include "common/json_value.h"

class GatewayClient;
class InstallMarker;
class Preferences;
class QNetworkAccessManager;
class QNetworkReply;

// Where and how the analytics intake is reached; from the Deployment.
struct AnalyticsSettings {
    // 32 hexadecimal digits; empty: no delivery and no ordinary events.
    QString apiKey;
    // "US" (any case) picks usUrl, anything else euUrl.
    QString zone = QStringLiteral("EU");
    QString euUrl;
    QString usUrl;
    // Added to the system's trust anchors; verification stays on.
    std::vector<QSslCertificate> extraCaCertificates;
    QString environment = QStringLiteral("production");
};

// Where a crash event comes from, when not from this run: the caller's own properties (they may
// replace any of the event's) and the version and environment of the run that crashed.
struct CrashSource {
    Json properties = Json::object();
    QString appVersion;
    QString telemetryEnvironment;
};

struct Deployment;
// The analytics part of the deployment.
AnalyticsSettings analyticsSettingsOf(const Deployment& deployment);

// Trimmed and lower-cased; one of the known environments, else "unknown".
QString normalizeTelemetryEnvironment(const QString& environment);

// The product-analytics client: the ordinary event queue, the retention outbox (events for both
// the gateway's heartbeat and the intake) and the direct outbox (intake only), each kept as a
// list of JSON texts in the preferences and delivered in batches of 20 over HTTPS.
//
// One per process, owned by the AppContext; on the event loop. Before init it is disabled:
// track drops events and nothing is delivered. The asynchronous operations never fail; they log
// what went wrong. The methods are virtual so that tests can stand in a failing client.
class Analytics {
public:
    using LogFunction = std::function<void(const QString& line)>;

    struct Services {
        Clock& clock;
        Preferences& preferences;
        GatewayClient& gateway;
        InstallMarker& installMarker;
        AnalyticsSettings settings;
    };

    static constexpr auto FIRST_OPEN = "client_first_open_v1";
    static constexpr auto DAILY_ACTIVE = "client_active_daily_v2";
    static constexpr auto VPN_ACTIVE_DAILY = "vpn_active_daily_v1";
    static constexpr auto NEW_INSTALL_DIRECT = "windows_new_install_direct_v2";
    static constexpr auto TRAFFIC_DAILY_DIRECT = "windows_traffic_daily_direct_v2";
    // The stores.
    static constexpr auto QUEUE_KEY = "amp_queue_v1";
    static constexpr auto RETENTION_KEY = "retention_outbox_v2";
    static constexpr auto DIRECT_KEY = "amp_direct_retention_outbox_v2";
    static constexpr auto TRAFFIC_DAY_KEY = "amp_windows_traffic_daily_direct_v2_last_day";
    static constexpr auto NEW_INSTALL_STATE_KEY = "amp_windows_new_install_direct_v2_state";
    static constexpr int BUILD_CODE = 2082;
    static constexpr std::size_t MAX_QUEUE = 500;
    static constexpr std::size_t MAX_DIRECT = 300;
    static constexpr std::size_t BATCH_SIZE = 20;
    static constexpr Micros FLUSH_INTERVAL = std::chrono::seconds{8};
    // Each phase of a delivery (connect, send, receive) gets this long.
    static constexpr Micros PHASE_LIMIT = std::chrono::seconds{8};
    static constexpr std::chrono::days RETENTION_KEEP{14};
    // Most retention events one heartbeat carries.
    static constexpr std::size_t MAX_GATEWAY_EVENTS = 64;

    explicit Analytics(Services services);
    virtual ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // Applies the settings for this version, reads the stores once and starts delivery; analytics
    // lines go to `log`.
    virtual QCoro::Task<void> init(QString appVersion, LogFunction log);
    // Queues an ordinary event; dropped while delivery is off. Never fails.
    virtual void track(const QString& name, Json properties = Json::object());

    virtual QCoro::Task<void> trackFirstOpen();
    virtual QCoro::Task<void> trackDailyActive();
    virtual QCoro::Task<void> trackWindowsNewInstallDirect();
    // The daily marks for the business day `day` (the caller's clock decides it).
    virtual QCoro::Task<void> trackVpnActiveDaily(QString day);
    virtual QCoro::Task<void> trackWindowsTrafficDailyDirect(QString day);
    virtual bool trafficMarkedOn(const QString& day) const;
    bool trafficMarkedToday() const;

    // Copies of the retention events the gateway has not acknowledged, at most
    // MAX_GATEWAY_EVENTS, signed where a session allows.
    virtual QCoro::Task<std::vector<Json>> pendingGatewayEvents();
    // The heartbeat reply's "retention_event_acks".
    virtual QCoro::Task<void> acknowledgeGateway(Json acks);

    // Crash-rate events in the ordinary queue. Each completes with true only when the event is
    // queued (or was already) and the queue was written; false while delivery is off or the
    // stores are not loaded. Never fails.
    virtual QCoro::Task<bool> trackWindowsCrashDirect(bool fatal, QString kind, QString errorType, qint64 timeMs,
                                                      QString reason, QString sessionId, std::optional<QString> stack,
                                                      CrashSource source = {});
    virtual QCoro::Task<bool> trackWindowsSessionStartDirect(qint64 timeMs, QString sessionId, QString appVersion,
                                                             QString telemetryEnvironment);
    virtual QCoro::Task<bool> trackWindowsMarkerDropDirect(qint64 crashes, qint64 sessions, std::optional<qint64> newestMs,
                                                           std::optional<qint64> oldestMs);

    bool initialised() const { return _initialised; }
    bool enabled() const { return _enabled; }
    const QString& appVersion() const { return _appVersion; }
    // The stores as held now, oldest first.
    const std::vector<Json>& queuedEvents() const { return _queue; }
    // True while a batch is on its way (a tick then starts none).
    bool flushing() const { return _flushing; }
    const std::vector<Json>& retentionOutbox() const { return _retention; }
    const std::vector<Json>& directOutbox() const { return _direct; }
    QString newInstallState() const;

    // The business day of `time`: its calendar date at UTC+8, "yyyy-MM-dd".
    static QString businessDayFor(WallTime time);
    // The UTC start of a business day in Unix milliseconds; throws std::invalid_argument for a
    // text that is not three numbers.
    static qint64 businessDayStartUtcMs(const QString& day);
    static QString eventIdFor(const QString& type, const QString& installId, const QString& activityDate);
    static QString directDailyEventIdFor(const QString& installId, const QString& day);
    static QString directInstallEventIdFor(const QString& installId);
    static QString windowsDiagnosticEventIdFor(const QString& type, const QString& installId, const QString& key);
    // The version before its first "+", unless the "+" comes first; of `source` when it has
    // text, else of `own`.
    static QString _canonicalWindowsDiagnosticVersion(const QString& source, const QString& own);

    // Profile folders and secret query values masked, then trimmed and cut to `maxLength`.
    static QString sanitizeCrashText(const QString& text, int maxLength);

private:
    enum class BatchKind { direct, retention, ordinary };

    QCoro::Task<void> _flush();
    void _startFlush();
    bool _hasPending() const;
    QCoro::Task<void> _persist();
    QCoro::Task<void> _persistQueue();
    QCoro::Task<bool> _persistQueueChecked();
    QCoro::Task<bool> _writeQueue();
    Json _toAmplitudeEvent(const Json& event) const;
    Json _toDirectAmplitudeEvent(const Json& event) const;
    Json _toOrdinaryAmplitudeEvent(Json& stored);
    bool _enhanceSignature(Json& event) const;
    QCoro::Task<int> _post(QByteArray body);
    QCoro::Task<bool> _enqueueWindowsDiagnostic(QString key, QString type, qint64 timeMs, Json properties,
                                                QString sourceAppVersion, QString sourceEnvironment);

    void _loadStores();
    QCoro::Task<void> _trackRetention(QString type, QString guardKey, QString guardValue, QString activityDate);
    QCoro::Task<void> _enqueueDirectRetention(QString day, QString eventId, QString type, qint64 timeMs);
    QCoro::Task<void> _pruneRetention();
    void _initialiseDirectInstallState();
    bool _hasDurableInstallMarker() const;
    void _writeDurableInstallMarker() const;

    QString _currentInstallId();
    Json _baseEvent(const QString& id, const QString& type, const QString& day, qint64 timeMs) const;
    qint64 _nowMs() const;
    void _log(const QString& line) const;

    Clock& _clock;
    Preferences& _preferences;
    GatewayClient& _gateway;
    InstallMarker& _installMarker;
    AnalyticsSettings _settings;

    bool _initialised = false;
    bool _enabled = false;
    bool _loaded = false;
    QString _apiKey;
    QString _endpoint;
    QString _zone;
    QString _installId;
    QString _appVersion;
    QString _environment;
    LogFunction _logSink;
    std::vector<Json> _queue;
    std::vector<Json> _retention;
    QSet<QString> _retentionIds;
    std::vector<Json> _direct;
    QSet<QString> _directIds;
    std::unique_ptr<Timer> _flushTimer;
    bool _flushing = false;
    bool _newInstallInFlight = false;
    SerialChain _persistChain;
    QString _trafficDay;
    std::shared_ptr<QNetworkAccessManager> _http;
    QPointer<QNetworkReply> _inFlight;
    // Coroutines hold a weak copy and stop when it is gone.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};
