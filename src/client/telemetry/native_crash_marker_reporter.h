#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"

class Analytics;
class ClientReportOutbox;
class LogSink;
class Preferences;

// A crash or session marker file as read back: "key=value" lines (LF or CR LF), the later of a
// repeated key winning.
struct NativeCrashMarker {
    QString sessionId;
    qint64 occurredAtMs = 0;
    QString appVersion;
    QString telemetryEnvironment;
    QString exceptionCode;
    QString nativeModule;
    QString nativeModuleOffset;
    bool hasLocalMinidump = false;
    QString zarnKind;
    QString errorType;
    QString reason;
    QString stack;
    bool fatal = true;

    // None unless "schema" is 1, the session id is digits "_" digits and the time is above 0.
    static std::optional<NativeCrashMarker> tryParse(const QString& text);
    // The error type, else the native exception code's name (an unknown code names itself).
    QString exceptionName() const;
    // A base64url value (padded or not) as UTF-8 text; the empty text when it is neither.
    static QString _decode(const QString& value);
    // The text of a runtime crash marker: its lines in their order, the texts cleaned and cut
    // (error type 128, reason 512, stack 1024) and base64url-encoded with padding.
    static QByteArray runtimeText(const QString& sessionId, qint64 timeMs, const QString& appVersion, const QString& kind,
                                  bool fatal, const QString& errorType, const QString& reason, const QString& stack);
};

// Reads the crash markers a previous run (or the desktop runner) left in the "crashes" folder,
// reports each one as a crash-rate event and, for crashes, an outbox crash report, and deletes
// it; keeps the folder within its caps. Also writes this process's own runtime crash markers.
//
// One per process, owned by the AppContext; on the event loop. A pass never fails its caller;
// a marker whose report is not taken stays for a later pass. Virtual for tests.
class NativeCrashMarkerReporter {
public:
    struct Services {
        Clock& clock;
        Analytics& analytics;
        ClientReportOutbox& outbox;
        Preferences& preferences;
        LogSink& log;
        // The "crashes" folder, fixed at start-up.
        QString folder;
        qint64 processId;
    };

    static constexpr auto SESSION_PREFIX = "windows_native_session_v1_";
    static constexpr auto NATIVE_CRASH_PREFIX = "windows_native_crash_v1_";
    static constexpr auto ZARN_CRASH_PREFIX = "windows_zarn_crash_v1_";
    static constexpr auto DROP_SUMMARY_KEY = "windows_marker_drop_summary_v1";
    static constexpr int MAX_SESSION_MARKERS = 200;
    static constexpr int MAX_CRASH_MARKERS = 500;
    static constexpr int MAX_MINIDUMPS = 3;
    static constexpr std::chrono::days MINIDUMP_KEEP{30};

    explicit NativeCrashMarkerReporter(Services services);
    virtual ~NativeCrashMarkerReporter();
    NativeCrashMarkerReporter(const NativeCrashMarkerReporter&) = delete;
    NativeCrashMarkerReporter& operator=(const NativeCrashMarkerReporter&) = delete;

    // Reports at most `maxMarkers` within `budget`; completes when the pass ends or at
    // `hardDeadline` (when given), whichever comes first (a pass still running then goes on).
    // Returns at once while another pass runs. Never fails.
    virtual QCoro::Task<void> reportPending(Micros budget, int maxMarkers, std::optional<Micros> hardDeadline = std::nullopt);
    // Writes a runtime crash marker and flushes it to disk before returning; synchronous, never
    // fails (a failure writes nothing).
    virtual void recordZarnFailure(bool fatal, const QString& kind, const QString& errorType, qint64 timeMs,
                                   const QString& reason, const std::optional<QString>& stack);

    bool running() const { return _running; }
    const QString& currentSessionId() const { return _currentSessionId; }
    const QString& folder() const { return _folder; }

private:
    QCoro::Task<void> _runPass(Micros budget, int maxMarkers);
    std::optional<NativeCrashMarker> _readMarker(const QFileInfo& file);
    QCoro::Task<bool> _reportSession(NativeCrashMarker marker);
    QCoro::Task<bool> _reportCrash(NativeCrashMarker marker, QFileInfo file);
    static bool _isSessionMarker(const QString& name);
    static bool _isCrashMarker(const QString& name);
    void _pruneStaleMarkers(const QFileInfoList& sessions, const QFileInfoList& crashes);
    void _pruneMinidumps();
    void _recordDrops(qint64 crashes, std::optional<qint64> newest, std::optional<qint64> oldest, qint64 sessions);
    Json _readDropSummary() const;
    QCoro::Task<void> _flushDropSummary();
    static void _delete(const QString& path);
    std::optional<NativeCrashMarker> _findCurrentSession() const;

    Clock& _clock;
    Analytics& _analytics;
    ClientReportOutbox& _outbox;
    Preferences& _preferences;
    LogSink& _log;
    QString _folder;
    // The folder as the file system names it, prepared for the synchronous writer.
    QByteArray _folderName;
    qint64 _processId;
    bool _running = false;
    QString _currentSessionId;
    QString _currentAppVersion;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};
