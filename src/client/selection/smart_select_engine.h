#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "core/core_data_probe.h"
#include "enum/gw_layer.h"
#include "selection/network_observation.h"
#include "selection/probe_confirm.h"
#include "selection/node_ranking.h"
#include "selection/session_probe.h"
#include "selection/smart_select_pick.h"
#include "selection/weighted_pick.h"

class CoreController;
class LogSink;
class SchedulerSelection;

// The answer of one probe: pass true or false, none when inconclusive or dropped. `reason` is
// empty on a pass, the failure's code on a failure, and for an inconclusive probe an error
// code, "inconclusive", "stale" or "superseded".
struct NodeProbeVerdict {
    std::optional<bool> pass;
    QString reason;
    GwLayer layer = GwLayer::none;
    bool operator==(const NodeProbeVerdict&) const = default;
};

// The transport family of a proxy type, matched without regard to case: UDP-based types, the
// stream types, and unknown for anything else (none counts as empty).
NodeTransport transportOfProxyType(const std::optional<QString>& proxyType);

// The failure all of a probe's `targets` results agree on; none when fewer or more results
// exist, any passed, or any measured nothing (bytes below 0): such a probe cannot be judged.
// Bytes and ms are the largest; the layer is the dominant one, proxy instead of none when
// bytes arrived; the code is that of the first largest-bytes result with one, else the first
// non-empty one, else "probe_failed".
std::optional<DataProbeResult> conclusiveNodeProbeFailure(const QList<DataProbeResult>& results, int targets);

// The URLs a data probe downloads from, in order, for the three target hosts given.
QStringList dataProbeTargets(const std::vector<QString>& hosts);
// The plain-HTTP 204 page of the host given.
QString reachPageUrl(const QString& host);

// The client's memory of which nodes carry data. It probes a node by asking the core to
// download through it (up to three targets, stopping at the first that passes), keeps the
// outcome as an expiring record, counts failure streaks per node and failures per line (machine
// family and protocol), remembers which transport family passed lately, and reports every probe
// as a "node_probe" event. Best-node choice lives beside it (smart_select_pick.cpp).
//
// Probes of one node may overlap: each start and each recorded sample raises the node's
// generation, and a probe records only while it still owns the latest one, so the newest wins
// and older ones answer "superseded"; a caller's `isCurrent` returning false drops a probe as
// "stale". `revision` rises at every recorded sample and whenever expired records go; the node
// list redraws on it.
//
// One instance, made by the AppContext; lives on the event loop. Probes never throw: a core
// call that throws becomes a failed result with the gateway's layer and code of the error.
class SmartSelectEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)

public:
    // One data probe of a target URL through a node.
    using DataProbe = std::function<QCoro::Task<DataProbeResult>(QString target, QString node)>;
    // One delay test of a URL through a node: milliseconds, -1 for a failed test, none when
    // the core said nothing.
    using DelayProbe = std::function<QCoro::Task<std::optional<qint64>>(QString url, QString node)>;
    // One confirmed download of a target URL through a node, read in full.
    using DetailProbe = std::function<QCoro::Task<CoreDataProbeDetail>(QString target, QString node)>;
    using TelemetrySink = std::function<void(Json event)>;
    using IsCurrent = std::function<bool()>;

    struct Services {
        Clock& clock;
        SchedulerSelection& selection;
        NetworkObservation& observation;
        RandomSource& random;
        LogSink& log;
        QStringList dataTargets;  // the three download URLs, in probing order
        QString reachPage;        // the 204 page delay tests fall back to
        DataProbe dataProbe;
        DelayProbe delayProbe;
        DetailProbe detailProbe;  // the confirmed probes' downloads
    };

    // Prefix of the engine's log lines.
    static constexpr auto LOG_TAG = "[smart-select] ";
    static constexpr Micros PASS_TTL = std::chrono::seconds{1800};
    static constexpr Micros FAIL_TTL = std::chrono::seconds{720};
    static constexpr Micros STREAK_WINDOW = std::chrono::seconds{120};
    static constexpr Micros LINE_WINDOW = std::chrono::seconds{720};

    explicit SmartSelectEngine(Services services, QObject* parent = nullptr);
    ~SmartSelectEngine() override;

    // Set once at start-up, before the first probe; until then no event is sent.
    void setTelemetrySink(TelemetrySink sink) { _telemetrySink = std::move(sink); }

    QCoro::Task<std::optional<bool>> probeNode(QString node, IsCurrent isCurrent = {}, QString src = QStringLiteral("pick"),
                                               NodeTransport transport = NodeTransport::unknown);
    QCoro::Task<NodeProbeVerdict> probeNodeDetailed(QString node, IsCurrent isCurrent = {},
                                                    QString src = QStringLiteral("pick"),
                                                    NodeTransport transport = NodeTransport::unknown);

    std::optional<NodeProbeRecord> freshRecord(const QString& node);

    // One sample and its "node_probe" event; ignored for an empty name or bytes below 0.
    struct Sample {
        QString node;
        qint64 bytes = -1;
        qint64 ms = -1;
        bool pass = false;
        int settled = 0;
        QString src;
        int started = 0;
        int targets = 3;
        NodeTransport transport = NodeTransport::unknown;
        QString errCode;
        Json extra = Json::object();
        std::optional<ProbeGrade> grade;
        GwLayer layer = GwLayer::none;
        std::optional<NetworkObservation::Pending> observation;
        Json why = Json::object();  // error code to count

        // The names and counts one probe's sample or inconclusive report starts from.
        static Sample of(const QString& node, const QString& src, int started, int settled, NodeTransport transport,
                         Json why);
    };
    void record(const Sample& sample);

    // Removes expired records and dead streaks, then arms the timer for the next expiry.
    void pruneExpired();

    void noteLineFailure(const QString& node, const std::optional<QString>& proxyType);
    // The highest live failure count among the node's line-group keys; 0 without any.
    int lineGroupFailures(const QString& node, const std::optional<QString>& proxyType);

    // Sends one "session_probe" event; touches no record.
    void recordSession(const QString& node, qint64 bytes, qint64 ms, bool ok, const QString& src,
                       NodeTransport transport, const QString& errCode = {}, GwLayer layer = GwLayer::none);

    // Probes the candidate without a fresh record that was probed longest ago (never first),
    // with src "explore"; nothing while another exploration runs or when all are fresh.
    QCoro::Task<void> exploreOne(QStringList candidates, ProxyTypes types);
    // Re-probes the nodes with a fresh fail, 4 at a time.
    QCoro::Task<void> recheckBlocked(QStringList names);
    // Forgets what belongs to one connection; records and streaks stay.
    void onSessionEnd();

    qint64 revision() const { return _revision; }
    // The family of the most recent passing probe, if any.
    std::optional<NodeTransport> lastPassTransport() const { return _lastPassTransport; }
    // The last outcomes of a family, oldest first, at most 8.
    std::vector<bool> familyHistory(NodeTransport transport) const;

signals:
    void revisionChanged(qint64 revision);

private:
    struct Streak {
        int count = 1;
        WallTime at;
    };
    struct LineFailure {
        WallTime at;
        int count = 0;
    };

    void _recordSample(const QString& node, WallTime now, std::optional<ProbeGrade> grade, qint64 ms, bool pass);
    void _noteFamily(NodeTransport transport, bool pass);
    void _scheduleExpiry();
    bool _isExpired(const NodeProbeRecord& record, WallTime now) const;
    void _reportInconclusive(const Sample& facts, const QString& reason);
    void _noteLinePass(const QString& node, const std::optional<QString>& proxyType);
    void _raiseRevision();
    QCoro::Task<DataProbeResult> _probeOnce(QString target, QString node);
    // A download that threw: failed, measuring nothing, with the gateway's layer and code.
    static DataProbeResult _failedProbe(const std::exception_ptr& error);

    Services _services;
    std::map<QString, NodeProbeRecord> _records;
    std::map<QString, Streak> _failureStreaks;
    QHash<QString, quint64> _probeGeneration;
    std::unique_ptr<Timer> _expiryTimer;
    TelemetrySink _telemetrySink;
    qint64 _revision = 0;
    std::map<NodeTransport, std::vector<bool>> _familyHistory;
    std::optional<NodeTransport> _lastPassTransport;
    std::map<QString, LineFailure> _lineFailures;
    bool _exploring = false;
    int _confirmInFlight = 0;  // confirmed downloads running now, all nodes together
    // False once destroyed: a probe that resumes later must not touch the engine.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    // Best-node choice (smart_select_pick.cpp): which node to use now. Measures the delay of
    // every candidate not in `exclude` (falling back to the 204 page when none answers), reports
    // the reachability it saw, drops hard-excluded nodes and then follows the scheduler's
    // weighted plan or the legacy ranking, confirming its choice with data probes. Never throws.
    QCoro::Task<SmartPickResult> pickBest(QStringList candidates, ProxyTypes types, QString testUrl,
                                          SmartPickOptions options = {});
    // The signals of a weighted pick when the scheduler asks for one and knows at least half of
    // `names`; none otherwise (with a log line saying why).
    std::optional<WeightedSignals> weightedSignalsFor(const QStringList& names, const ProxyTypes& types);
    std::optional<FreshVerdict> freshVerdict(const QString& node);

private:
    struct WeightedChoice {
        WeightedPickMeta meta;
        std::optional<QString> node;
    };
    // Delays above 0 of `names`; every answered delay goes into `observed` when given.
    QCoro::Task<NodeDelays> _probeDelayPool(QStringList names, QString url, std::shared_ptr<NodeDelays> observed);
    QCoro::Task<std::optional<qint64>> _delayOnce(QString url, QString node);
    QCoro::Task<WeightedChoice> _pickWeighted(QStringList names, ProxyTypes types, WeightedSignals weighted);
    QCoro::Task<std::optional<QString>> _legacyWalk(QStringList remaining, ProxyTypes types, NodeDelays delays,
                                                    std::function<bool()> claimProbe);
    // The legacy ranking of the nodes in `delays`, with the scheduler's avoid flags and weights
    // while it has a hint.
    QStringList _rankWithScheduler(const NodeDelays& delays);
    struct DelayRun;
    QCoro::Task<void> _runDelayTests(QStringList names, QString url, std::shared_ptr<DelayRun> run);
    QCoro::Task<std::optional<qint64>> _delayInto(QString url, QString node, std::shared_ptr<DelayRun> run);

public:
    // The confirmed probe of one node (smart_select_confirm.cpp): its attempts download at once,
    // each walking the targets in its own order, until all have ended or `budget` has passed;
    // graded by the confirmation rules and recorded as one sample (or reported inconclusive).
    // A newer probe of the node meanwhile makes it inconclusive with nothing recorded. With 12
    // confirmed downloads running engine-wide a further attempt is refused, not queued.
    QCoro::Task<ConfirmOutcome> probeNodeConfirmed(QString node, Micros budget, ProbeConfirmConfig config,
                                                   std::optional<QString> proxyType, NodeTransport transport);
    // Confirmed downloads running now.
    int confirmInFlight() const { return _confirmInFlight; }

private:
    // What one batch race yields: the marginal outcomes in arrival order, the first reliable one
    // of a node still allowed, and whether the batch deadline ended it.
    struct ConfirmRace {
        QList<ConfirmOutcome> marginal;
        std::optional<ConfirmOutcome> reliable;
        bool timedOut = false;
    };
    struct ConfirmRaceState;
    struct ConfirmRun;
    using TransportOf = std::function<NodeTransport(const QString& node)>;

    // The confirmed pick: delay tests within half the deadline, then batches of untested nodes
    // raced across machines and protocols until one is reliable, one is marginal, the batches
    // run out or too little of the deadline is left.
    QCoro::Task<SmartPickResult> _pickBestConfirm(QStringList pool, ProxyTypes types, ProbeConfirmRequest request,
                                                  QString testUrl);
    // Like _probeDelayPool, but the whole run ends at `budget`: the delays known by then.
    QCoro::Task<NodeDelays> _probeDelayPoolWithin(QStringList names, QString url, Micros budget);
    QCoro::Task<ConfirmRace> _raceConfirmBatch(QStringList batch, Micros perNode, ProbeConfirmConfig config,
                                               Micros deadline, ProxyTypes types, TransportOf transportOf);
    QCoro::Task<void> _offerConfirmed(QString node, Micros perNode, ProbeConfirmConfig config,
                                      std::optional<QString> proxyType, NodeTransport transport,
                                      std::shared_ptr<ConfirmRaceState> race);
    QCoro::Task<void> _confirmAttempt(QString node, int index, quint64 generation, std::shared_ptr<ConfirmRun> run);
    QCoro::Task<CoreDataProbeDetail> _detailOnce(QString target, QString node);
};

// The engine's probes through the core: its data probe, the value of its delay test, and its
// confirmed download.
SmartSelectEngine::DataProbe coreDataProbe(CoreController& core);
SmartSelectEngine::DelayProbe coreDelayProbe(CoreController& core);
SmartSelectEngine::DetailProbe coreDetailProbe(CoreController& core);
