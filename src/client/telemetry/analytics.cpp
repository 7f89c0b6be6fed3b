/*
 * Collects usage, retention and crash events, keeps them in the preferences and posts them in
 * batches to an analytics endpoint. There are three lists: ordinary events in _queue, retention
 * events in _retention, which also go through the gateway, and direct events in _direct. init must
 * come first, because it loads the stored lists and nothing is collected or written before that.
 * Every producer appends to a list, persists it and starts _flush, which sends one batch of one
 * kind at a time and removes or marks what was accepted. Event ids are hashes of stable values, so
 * a repeated report of the same thing carries the same id. Code that resumes after a wait checks a
 * weak pointer to _life before it touches members, because the object may be gone by then.
 */
#include "telemetry/analytics.h"

#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include <algorithm>
#include <stdexcept>

#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_crypto.h"
#include "platform/install_marker.h"
#include "storage/preferences.h"
#include "system/deployment.h"

namespace {

// The platform the back end files these events under, on every desktop.
constexpr auto PLATFORM = "windows";
// The stored state of the new-install event. It starts as pending or as existing, and pending
// becomes recorded once the event is in the outbox. The other two are final, so the event is not
// queued again from them.
constexpr auto NEW_INSTALL_PENDING = "pending_new_install";
constexpr auto NEW_INSTALL_RECORDED = "new_install_recorded";
constexpr auto NEW_INSTALL_EXISTING = "existing_before_v2";
// Stands in for the environment of events that were stored without one. It differs from
// production, so those events count as test events.
constexpr auto LEGACY_ENVIRONMENT = "legacy_unknown";
// Kept inside a queued diagnostic event to recognise duplicates and to compute its insert id.
// _toOrdinaryAmplitudeEvent removes it before the event is sent.
constexpr auto DIAGNOSTIC_KEY = "_windows_diagnostic_key";
constexpr auto CRASH_DIRECT = "windows_crash_direct_v1";
constexpr auto PLIMMER_ERROR_DIRECT = "windows_plimmer_error_direct_v1";
constexpr auto SESSION_START_DIRECT = "windows_session_start_direct_v1";
constexpr auto MARKER_DROP_DIRECT = "windows_marker_drop_direct_v1";
constexpr auto CRASH_RATE_SCOPE = "windows_direct_crash_rate";
// The business day is the date at this fixed offset from UTC.
constexpr std::chrono::hours BUSINESS_DAY_OFFSET{8};

// Gives a string as it is and any other value as its JSON text, so the number 12 becomes "12". A
// missing key, a null and a non-object all give an empty string, which callers read as "not
// there".
QString analyticsText(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

// Only a stored boolean true counts. A missing flag, a null or the number 1 reads as false, so an
// entry with a damaged flag is treated as not yet sent.
bool isTrue(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Any integral number; 0 for anything else.
qint64 integerOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return 0;
    }
    if (found->is_number_integer()) {
        return found->get<qint64>();
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // The range test comes before the cast because converting a double that does not fit is
        // undefined behaviour. Fractions are cut off, so 12.7 gives 12, and NaN fails both
        // comparisons and gives 0.
        return value > -9.0e15 && value < 9.0e15 ? qint64(value) : 0;
    }
    return 0;
}

std::string utf8(const QString& text) { return text.toStdString(); }

QStringList encodeAll(const std::vector<Json>& items) {
    QStringList texts;
    texts.reserve(qsizetype(items.size()));
    for (const Json& item : items) {
        // One compact JSON text per item. The replace handler swaps invalid UTF-8 for the
        // replacement character; the default handler would throw, and one bad event would then
        // stop the whole list from being written.
        texts << QString::fromStdString(item.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return texts;
}

// Parses without exceptions: a text that is not valid JSON yields a discarded value, which is not
// an object and is skipped. One damaged item therefore does not cost the others, and a missing
// list reads as an empty one.
std::vector<Json> decodeObjects(const std::optional<QStringList>& texts) {
    std::vector<Json> objects;
    if (!texts) {
        return objects;
    }
    for (const QString& text : *texts) {
        Json value = Json::parse(text.toStdString(), nullptr, false);
        if (value.is_object()) {
            objects.push_back(std::move(value));
        }
    }
    return objects;
}

// Entries whose "event" carries a non-empty id not seen before; the first of a repeated id wins.
std::vector<Json> decodeEntries(const std::optional<QStringList>& texts, QSet<QString>& ids) {
    std::vector<Json> entries;
    for (Json& entry : decodeObjects(texts)) {
        const auto event = entry.find("event");
        if (event == entry.end() || !event->is_object()) {
            continue;
        }
        // The id is what later steps use to remove or mark an entry, so an entry without one could
        // not be settled and is left out. The accepted ids go into the caller's set, which has to
        // mirror the list from then on.
        const QString id = analyticsText(*event, "event_id");
        if (id.isEmpty() || ids.contains(id)) {
            continue;
        }
        ids.insert(id);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Removes the items whose key is in `keys`.
void removeKeyed(std::vector<Json>& items, const QSet<QString>& keys, const std::function<QString(const Json&)>& keyOf) {
    std::erase_if(items, [&](const Json& item) { return keys.contains(keyOf(item)); });
}

QString eventIdOfEntry(const Json& entry) { return analyticsText(entry.value("event", Json::object()), "event_id"); }

QString insertIdOf(const Json& event) { return analyticsText(event, "insert_id"); }

}  // namespace

// The environment is not taken from the deployment, so it keeps the default that AnalyticsSettings
// gives it.
AnalyticsSettings analyticsSettingsOf(const Deployment& deployment) {
    return {.apiKey = deployment.analyticsApiKey,
            .zone = deployment.analyticsZone,
            .euUrl = deployment.analyticsEuUrl,
            .usUrl = deployment.analyticsUsUrl,
            .extraCaCertificates = deployment.extraCaCertificates};
}

// Maps free text to a fixed set of names: " Staging " becomes "staging", while "qa" or an empty
// text becomes "unknown". Callers mark everything but "production" as a test event, so a misspelt
// environment does not count as production.
QString normalizeTelemetryEnvironment(const QString& environment) {
    static const QStringList known{QStringLiteral("production"), QStringLiteral("staging"),
                                   QStringLiteral("development"), QStringLiteral("test"),
                                   QStringLiteral("verification"), QString::fromLatin1(LEGACY_ENVIRONMENT)};
    const QString normalized = environment.trimmed().toLower();
    return known.contains(normalized) ? normalized : QStringLiteral("unknown");
}

Analytics::Analytics(Services services)
    : _clock(services.clock),
      _preferences(services.preferences),
      _gateway(services.gateway),
      _installMarker(services.installMarker),
      _settings(std::move(services.settings)),
      _http(std::make_shared<QNetworkAccessManager>()) {
    // A redirect is not followed. Its 3xx status comes back from _post like any other status, and
    // _flush keeps the batch for a later try.
    _http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Analytics::~Analytics() {
    // A delivery in flight ends as a failure that no one logs.
    if (_inFlight) {
        _inFlight->abort();
    }
}

// ---- start ----------------------------------------------------------------------------------

QCoro::Task<void> Analytics::init(QString appVersion, LogFunction log) {
    _logSink = std::move(log);
    _apiKey = _settings.apiKey.trimmed();
    _zone = _settings.zone;
    // Only the zone "US", in any case, selects the US address. Every other value, an empty one
    // included, goes to the EU address.
    _endpoint = _zone.toUpper() == QLatin1String("US") ? _settings.usUrl : _settings.euUrl;
    _appVersion = std::move(appVersion);
    _environment = normalizeTelemetryEnvironment(_settings.environment);
    // Without an API key nothing is posted from here and ordinary and diagnostic events are
    // refused. Retention and direct events are still recorded, and the retention events can leave
    // through the gateway.
    _enabled = !_apiKey.isEmpty();
    _initialised = true;
    // A second init may change the version or the log, but it must not load the stores again: the
    // queue has no duplicate check on loading, so its events would be appended twice.
    if (!_loaded) {
        _loadStores();
    }
    // The pattern used around waits in this class: take a weak pointer to _life, wait, and return
    // without touching a member when it has expired.
    const std::weak_ptr<int> alive = _life;
    co_await _pruneRetention();
    if (alive.expired()) {
        co_return;
    }
    // Drops the timer of an earlier init, so that two timers never run side by side and a disabled
    // instance has none.
    _flushTimer.reset();
    if (_enabled) {
        _flushTimer = _clock.createTimer();
        _flushTimer->setSingleShot(false);
        _flushTimer->setCallback([this] { _startFlush(); });
        _flushTimer->start(FLUSH_INTERVAL);
        _startFlush();
        _log(QStringLiteral("[AMP] init ok, zone=%1, queued=%2, retention=%3, direct=%4")
                 .arg(_zone)
                 .arg(_queue.size())
                 .arg(_retention.size())
                 .arg(_direct.size()));
    } else {
        _log(QStringLiteral("[AMP] disabled (empty api key); gateway retention remains enabled"));
    }
}

// _loaded is the leave to write. Until it is set, _writeQueue and _persist do nothing, so lists
// that are still empty cannot overwrite the stored ones.
void Analytics::_loadStores() {
    // Whatever was read before a failure is kept; the stores are not read again either way.
    const auto loadedAnyway = qScopeGuard([this] { _loaded = true; });
    try {
        _installId = _preferences.getString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY)).value_or(QString());
        for (Json& event : decodeObjects(_preferences.getStringList(QString::fromLatin1(QUEUE_KEY)))) {
            _queue.push_back(std::move(event));
        }
        for (Json& entry : decodeEntries(_preferences.getStringList(QString::fromLatin1(RETENTION_KEY)), _retentionIds)) {
            _retention.push_back(std::move(entry));
        }
        for (Json& entry : decodeEntries(_preferences.getStringList(QString::fromLatin1(DIRECT_KEY)), _directIds)) {
            _direct.push_back(std::move(entry));
        }
        // Runs on every load but decides only once: when a state is already stored, it returns at
        // once.
        _initialiseDirectInstallState();
        _trafficDay = _preferences.getString(QString::fromLatin1(TRAFFIC_DAY_KEY)).value_or(QString());
    } catch (const std::exception& error) {
        _log(QStringLiteral("[AMP] store read failed: ") + QString::fromUtf8(error.what()));
    }
}

// ---- ordinary events ------------------------------------------------------------------------

void Analytics::track(const QString& name, Json properties) {
    if (!_enabled) {
        return;
    }
    try {
        const qint64 time = _nowMs();
        // Taken before the new event is added. The first event in an empty queue starts a flush at
        // once, and later ones wait for the timer or for a full batch.
        const bool wasEmpty = _queue.empty();
        // The queue length is part of the hash, so two events of the same name in the same
        // millisecond get different ids while the queue grows. The id is stored with the event and
        // stays the same over retries.
        const QString insertId = GatewayCrypto::sha256Hex(QStringLiteral("amp-v1|%1|%2|%3|%4")
                                               .arg(name, _installId, QString::number(time), QString::number(_queue.size()))
                                               .toUtf8());
        Json props = Json::object();
        props["build_code"] = BUILD_CODE;
        if (properties.is_object()) {
            for (auto it = properties.begin(); it != properties.end(); ++it) {
                props[it.key()] = it.value();
            }
        }
        // The two environment fields are set after the caller's properties have been copied, so a
        // caller can replace build_code but not these. The test flag is thereby bound to the
        // environment.
        props.erase("telemetry_environment");
        props.erase("is_test_event");
        props["telemetry_environment"] = utf8(_environment);
        props["is_test_event"] = _environment != QLatin1String("production");
        _queue.push_back(Json{{"event_type", utf8(name)},
                              {"insert_id", utf8(insertId)},
                              {"time", time},
                              {"platform", PLATFORM},
                              {"app_version", utf8(_appVersion)},
                              {"event_properties", std::move(props)}});
        // The oldest events go first when the queue is over its cap. With one event too many,
        // exactly one is erased from the front.
        if (_queue.size() > MAX_QUEUE) {
            _queue.erase(_queue.begin(), _queue.begin() + std::ptrdiff_t(_queue.size() - MAX_QUEUE));
        }
        // Not awaited, so the caller of track does not wait for the store.
        detached(_persistQueue());
        if (wasEmpty || _queue.size() >= BATCH_SIZE) {
            _startFlush();
        }
    } catch (const std::exception& error) {
        _log(QStringLiteral("[AMP] track failed: ") + QString::fromUtf8(error.what()));
    }
}

// ---- delivery -------------------------------------------------------------------------------

void Analytics::_startFlush() { detached(_flush()); }

// Retention entries already marked amp_sent do not count, since they only wait for the gateway.
// Counting them would make _flush restart itself with nothing to send.
bool Analytics::_hasPending() const {
    return !_direct.empty() || !_queue.empty() ||
           std::any_of(_retention.cbegin(), _retention.cend(), [](const Json& e) { return !isTrue(e, "amp_sent"); });
}

QCoro::Task<void> Analytics::_flush() {
    // One batch at a time. A call that comes during a delivery returns at once, and its events are
    // picked up by the follow-up flush or by the timer.
    if (!_enabled || _flushing) {
        co_return;
    }
    // Direct events go first, then unsent retention events, then ordinary ones. A batch holds one
    // kind only, because each kind has its own conversion and its own way of being settled.
    BatchKind kind = BatchKind::ordinary;
    std::vector<Json> batch;
    if (!_direct.empty()) {
        kind = BatchKind::direct;
        batch.assign(_direct.begin(), _direct.begin() + std::ptrdiff_t(std::min(BATCH_SIZE, _direct.size())));
    } else {
        for (const Json& entry : _retention) {
            if (batch.size() < BATCH_SIZE && !isTrue(entry, "amp_sent")) {
                batch.push_back(entry);
            }
        }
        if (!batch.empty()) {
            kind = BatchKind::retention;
        } else if (!_queue.empty()) {
            batch.assign(_queue.begin(), _queue.begin() + std::ptrdiff_t(std::min(BATCH_SIZE, _queue.size())));
        } else {
            co_return;
        }
    }
    // There is no wait between the test at the top and this line, so a second flush cannot slip in
    // between.
    _flushing = true;
    bool sent = false;
    const std::weak_ptr<int> alive = _life;
    try {
        // Events are not sent without an install id, as they would carry no user. The batch then
        // simply stays in its list, and sent remains false.
        if (!_currentInstallId().isEmpty()) {
            Json events = Json::array();
            QSet<QString> ids;
            for (Json& item : batch) {
                if (kind == BatchKind::direct) {
                    events.push_back(_toDirectAmplitudeEvent(item.at("event")));
                    ids.insert(eventIdOfEntry(item));
                } else if (kind == BatchKind::retention) {
                    Json& event = item.at("event");
                    if (_enhanceSignature(event)) {
                        // The signature stays with the stored event as well.
                        for (Json& stored : _retention) {
                            // The batch holds copies, so the new signature has to be carried over
                            // to the stored entry, which is found by its event id. Otherwise the
                            // next try would have to sign it again.
                            if (eventIdOfEntry(stored) == eventIdOfEntry(item)) {
                                stored["event"] = event;
                            }
                        }
                    }
                    events.push_back(_toAmplitudeEvent(event));
                    ids.insert(eventIdOfEntry(item));
                } else {
                    // The batch is the queue's head as it is now; the conversion may give a
                    // diagnostic event its insert id in the queue itself.
                    Json& stored = _queue[std::size_t(&item - batch.data())];
                    events.push_back(_toOrdinaryAmplitudeEvent(stored));
                    // Copied back so that the item carries the insert id the conversion may just
                    // have set. The removal by id and the trimming after a 413 both read it.
                    item = stored;
                    ids.insert(insertIdOf(item));
                }
            }
            const Json body{{"api_key", utf8(_apiKey)}, {"events", std::move(events)}};
            const int status = co_await _post(QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace)));
            if (alive.expired()) {
                co_return;
            }
            // Removal goes by id: events may have come or been pushed out while the batch was away.
            if (status == 200) {
                sent = true;
                if (kind == BatchKind::direct) {
                    removeKeyed(_direct, ids, eventIdOfEntry);
                    _directIds -= ids;
                } else if (kind == BatchKind::retention) {
                    for (Json& entry : _retention) {
                        if (ids.contains(eventIdOfEntry(entry))) {
                            // A retention entry is marked and not removed, because the gateway may
                            // still have to take it. _pruneRetention removes it once both flags
                            // are set.
                            entry["amp_sent"] = true;
                        }
                    }
                } else {
                    removeKeyed(_queue, ids, insertIdOf);
                }
                _log(QStringLiteral("[AMP] sent %1, general=%2, retention=%3, direct=%4")
                         .arg(batch.size())
                         .arg(_queue.size())
                         .arg(_retention.size())
                         .arg(_direct.size()));
            } else if (status == 413 && kind == BatchKind::ordinary) {
                QSet<QString> oldest;
                // Gives up the older half, rounded up: three events of a batch of five, and one of
                // a batch of one. Rounding up ensures that even a single event that is too large
                // leaves the queue and does not block those behind it.
                for (std::size_t i = 0; i < (batch.size() + 1) / 2; ++i) {
                    oldest.insert(insertIdOf(batch[i]));
                }
                removeKeyed(_queue, oldest, insertIdOf);
                _log(QStringLiteral("[AMP] 413 too large, trimmed ordinary events"));
            } else {
                // Nothing is removed for other statuses. The same batch is formed again by a later
                // flush, with the same ids.
                _log(QStringLiteral("[AMP] http %1, retry later").arg(status));
            }
        }
    } catch (const std::exception& error) {
        if (alive.expired()) {
            co_return;
        }
        _log(QStringLiteral("[AMP] flush error (kept in outbox): ") + QString::fromUtf8(error.what()));
    }
    // This is also the write that stores the outcome: _pruneRetention ends in _persist, which
    // saves the shortened lists and the amp_sent marks. _flushing stays set meanwhile, so no new
    // batch starts before that.
    co_await _pruneRetention();
    if (alive.expired()) {
        co_return;
    }
    _flushing = false;
    // Goes on with the next batch only after a success. After a failure the events wait for the
    // timer or for the next new event, so an unreachable server is not called in a tight loop.
    if (sent && _hasPending()) {
        _startFlush();
    }
}

// Posts one body and gives back the HTTP status, whatever it is, or 0 when the reply ended without
// a status and without an error. Time-outs, cancelled deliveries and network failures are thrown,
// and _flush catches them and keeps the batch.
QCoro::Task<int> Analytics::_post(QByteArray body) {
    QNetworkRequest request{QUrl(_endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QList<QSslCertificate>(_settings.extraCaCertificates.begin(), _settings.extraCaCertificates.end()));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    // The manager lives as long as this frame, whose reply goes first.
    const std::shared_ptr<QNetworkAccessManager> http = _http;
    const std::unique_ptr<QNetworkReply> reply(http->post(request, body));
    QNetworkReply* const raw = reply.get();
    _inFlight = raw;
    // Locals are destroyed in reverse order, so anchor and its connections are gone before this
    // abort runs, and the reply is deleted after it. The finished signal the abort may send
    // therefore reaches no lambda whose captured locals are dead.
    const auto abortOnExit = qScopeGuard([raw] { raw->abort(); });
    QObject anchor;
    SharedResult<void> finished;
    QString cutShort;
    // Each phase (connect and write, wait for the head, read) has its own limit.
    QString phase = QStringLiteral("connect");
    QObject::connect(raw, &QNetworkReply::finished, &anchor, [&anchor, finished]() mutable {
        // The queued call lets the signal handler return first. The coroutine resumes on a later
        // turn of the event loop and may then delete the reply, which must not happen inside the
        // reply's own signal.
        QMetaObject::invokeMethod(&anchor, [finished]() mutable { finished.complete(); }, Qt::QueuedConnection);
    });
    auto timer = _clock.createTimer();
    timer->setCallback([&] {
        // The reason is noted before the abort, because the abort makes the reply finish. After
        // the wait, a non-empty cutShort tells this case from an ordinary end, for example
        // "connect timed out after 8 s".
        cutShort = phase + QStringLiteral(" timed out after 8 s");
        raw->abort();
    });
    timer->start(PHASE_LIMIT);
    const auto clockEnd = _clock.watchEnd([&] {
        cutShort = QStringLiteral("clock ended");
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::requestSent, &anchor, [&] {
        phase = QStringLiteral("receive");
        timer->start(PHASE_LIMIT);
    });
    QObject::connect(raw, &QNetworkReply::uploadProgress, &anchor, [&](qint64 done, qint64) {
        // Restarts the limit only on the first bytes sent. Without the phase test, each bit of
        // progress would extend the send limit, and late progress could turn the phase back from
        // "receive" to "send".
        if (done > 0 && phase == QLatin1String("connect")) {
            phase = QStringLiteral("send");
            timer->start(PHASE_LIMIT);
        }
    });
    co_await finished;
    // Stops the limit as soon as the reply is finished, so the timer cannot fire while the result
    // is read.
    timer.reset();
    if (!cutShort.isEmpty()) {
        throw std::runtime_error(cutShort.toStdString());
    }
    // Tested before the status, because a reply that was aborted after its head arrived may
    // already have one and would look delivered. The abort in the destructor ends up here.
    if (raw->error() == QNetworkReply::OperationCanceledError) {
        throw std::runtime_error("delivery cancelled");
    }
    // Qt reports HTTP errors such as 413 as a reply error too. The status is therefore looked at
    // first, and the error text is used only when there is none.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (raw->error() != QNetworkReply::NoError) {
            throw std::runtime_error(raw->errorString().toStdString());
        }
        co_return 0;
    }
    co_return status.toInt();
}

// Takes the stored event by reference because it may write the insert id back. The returned copy
// is what gets sent: without the internal key and with the install id as user and device. _flush
// has made sure that the install id is known.
Json Analytics::_toOrdinaryAmplitudeEvent(Json& stored) {
    Json event = stored;
    event.erase(DIAGNOSTIC_KEY);
    // A diagnostic event queued before the install id was known gets its real insert id now,
    // and keeps it for a later try.
    const QString diagnosticKey = analyticsText(stored, DIAGNOSTIC_KEY);
    if (!diagnosticKey.isEmpty()) {
        // The id depends only on the type, the install id and the key, so computing it again on a
        // retry gives the same value.
        const std::string insertId =
            utf8(windowsDiagnosticEventIdFor(analyticsText(stored, "event_type"), _installId, diagnosticKey));
        event["insert_id"] = insertId;
        stored["insert_id"] = insertId;
    }
    event["user_id"] = utf8(_installId);
    event["device_id"] = utf8(_installId);
    Json props = stored.contains("event_properties") && stored["event_properties"].is_object() ? stored["event_properties"]
                                                                                                : Json::object();
    // An event queued without an environment cannot be shown to come from production, so it is
    // labelled and counted as a test event.
    if (!props.contains("telemetry_environment")) {
        props["telemetry_environment"] = LEGACY_ENVIRONMENT;
        props["is_test_event"] = true;
    }
    event["event_properties"] = std::move(props);
    return event;
}

Json Analytics::_toAmplitudeEvent(const Json& e) const {
    // The test flag is derived again from the normalised environment and not copied from the
    // event, so the two always agree. Other fields the event lacks are sent as null.
    const QString environment = normalizeTelemetryEnvironment(
        e.contains("telemetry_environment") ? analyticsText(e, "telemetry_environment") : QString::fromLatin1(LEGACY_ENVIRONMENT));
    Json props{{"event_id", e.value("event_id", Json())},
               {"install_id", utf8(_installId)},
               {"activity_date", e.value("activity_date", Json())},
               {"occurred_at_ms", e.value("occurred_at_ms", Json())},
               {"delivery_source", "client_direct"},
               {"build_code", e.value("build_code", Json(BUILD_CODE))},
               {"telemetry_environment", utf8(environment)},
               {"is_test_event", environment != QLatin1String("production")}};
    for (const char* key : {"signature_uid", "signature_version", "signature"}) {
        if (e.contains(key)) {
            props[key] = e[key];
        }
    }
    return Json{{"event_type", e.value("event_type", Json())},
                {"insert_id", e.value("event_id", Json())},
                {"time", e.value("occurred_at_ms", Json())},
                {"user_id", utf8(_installId)},
                {"device_id", utf8(_installId)},
                {"platform", PLATFORM},
                {"app_version", e.contains("app_version") ? e["app_version"] : Json(utf8(_appVersion))},
                {"event_properties", std::move(props)}};
}

Json Analytics::_toDirectAmplitudeEvent(const Json& e) const {
    const QString stated = analyticsText(e, "install_id");
    // The install id written into the event when it was created wins over the current one. The
    // current id is used only for entries that have none.
    const std::string identity = utf8(stated.isEmpty() ? _installId : stated);
    const QString type = analyticsText(e, "event_type");
    // A new install is dated to the start of its business day, while occurred_at_ms keeps the real
    // moment. A day that is not three numbers makes businessDayStartUtcMs throw, and _flush then
    // logs the error and keeps the batch.
    const Json time = type == QLatin1String(NEW_INSTALL_DIRECT) ? Json(businessDayStartUtcMs(analyticsText(e, "activity_date")))
                                                                 : e.value("occurred_at_ms", Json());
    const QString environment = normalizeTelemetryEnvironment(
        e.contains("telemetry_environment") ? analyticsText(e, "telemetry_environment") : QString::fromLatin1(LEGACY_ENVIRONMENT));
    return Json{{"event_type", utf8(type)},
                {"insert_id", e.value("event_id", Json())},
                {"time", time},
                {"user_id", identity},
                {"device_id", identity},
                {"platform", PLATFORM},
                {"app_version", e.contains("app_version") ? e["app_version"] : Json(utf8(_appVersion))},
                {"event_properties",
                 Json{{"event_id", e.value("event_id", Json())},
                      {"install_id", identity},
                      {"activity_date", e.value("activity_date", Json())},
                      {"occurred_at_ms", e.value("occurred_at_ms", Json())},
                      {"delivery_source", "client_direct"},
                      {"schema_version", 2},
                      {"metric_scope", "windows_direct_retention"},
                      {"identity_scope", "stable_install_id"},
                      {"build_code", e.value("build_code", Json(BUILD_CODE))},
                      {"telemetry_environment", utf8(environment)},
                      {"is_test_event", environment != QLatin1String("production")}}}};
}

// Signs an event once and answers true only when it has changed it, which tells the caller that
// the stored entry has to be saved. When the gateway gives no signature, the event stays unsigned
// and is offered again at the next delivery.
bool Analytics::_enhanceSignature(Json& event) const {
    if (event.contains("signature")) {
        return false;
    }
    const std::optional<Json> signature = _gateway.signRetentionEvent(
        analyticsText(event, "activity_date"), analyticsText(event, "event_id"), analyticsText(event, "event_type"));
    if (!signature || !signature->is_object()) {
        return false;
    }
    for (const char* key : {"signature_uid", "signature_version", "signature"}) {
        event[key] = signature->value(key, Json());
    }
    return true;
}

// ---- persistence ----------------------------------------------------------------------------

QCoro::Task<bool> Analytics::_writeQueue() {
    // The queue is encoded when the write runs, not when it was asked for, so a write that had to
    // wait stores the newest events.
    co_return _loaded && _preferences.setStringList(QString::fromLatin1(QUEUE_KEY), encodeAll(_queue));
}

// An exception during the write becomes false. _enqueueWindowsDiagnostic passes that on to its
// caller, while _persistQueue drops it.
QCoro::Task<bool> Analytics::_persistQueueChecked() {
    try {
        co_return co_await _persistChain.run(std::bind_front(&Analytics::_writeQueue, this));
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<void> Analytics::_persistQueue() { (void)co_await _persistQueueChecked(); }

// Saves all three lists, the queue first. The results are ignored here: the lists in memory stay
// as they are, and the next call writes them again in full.
QCoro::Task<void> Analytics::_persist() {
    if (!_loaded) {
        co_return;
    }
    const std::weak_ptr<int> alive = _life;
    (void)co_await _persistQueueChecked();
    if (alive.expired()) {
        co_return;
    }
    (void)_preferences.setStringList(QString::fromLatin1(RETENTION_KEY), encodeAll(_retention));
    (void)_preferences.setStringList(QString::fromLatin1(DIRECT_KEY), encodeAll(_direct));
}

// ---- retention events -----------------------------------------------------------------------

QCoro::Task<void> Analytics::trackFirstOpen() {
    // The fixed guard value "1" makes this a once-only event, unlike the daily ones, whose guard
    // holds the day. The empty date lets _trackRetention fill in today's business day.
    co_await _trackRetention(QString::fromLatin1(FIRST_OPEN), QStringLiteral("retention_first_open_v1"),
                             QStringLiteral("1"), QString());
}

QCoro::Task<void> Analytics::trackDailyActive() {
    const QString day = businessDayFor(_clock.now());
    co_await _trackRetention(QString::fromLatin1(DAILY_ACTIVE), QStringLiteral("retention_last_active_day_v2"), day, day);
}

QCoro::Task<void> Analytics::trackVpnActiveDaily(QString day) {
    co_await _trackRetention(QString::fromLatin1(VPN_ACTIVE_DAILY), QStringLiteral("retention_last_vpn_day_v1"), day, day);
}

// Records a retention event unless the guard stored under guardKey already holds guardValue. For a
// daily event the value is the day, so the guard lets the next day through. Without an install id
// nothing is recorded and the guard stays unset, so a later call can still succeed.
QCoro::Task<void> Analytics::_trackRetention(QString type, QString guardKey, QString guardValue, QString activityDate) {
    if (!_loaded) {
        co_return;
    }
    const std::weak_ptr<int> alive = _life;
    try {
        const QString installId = _currentInstallId();
        if (installId.isEmpty() || _preferences.getString(guardKey) == guardValue) {
            co_return;
        }
        const qint64 now = _nowMs();
        const QString day = activityDate.isEmpty() ? businessDayFor(_clock.now()) : activityDate;
        const QString id = eventIdFor(type, installId, day);
        if (!_retentionIds.contains(id)) {
            Json event = _baseEvent(id, type, day, now);
            (void)_enhanceSignature(event);
            // Entered before the wait below, so a second call that arrives during the save finds
            // the id and does not add the event twice.
            _retentionIds.insert(id);
            _retention.push_back(
                Json{{"event", std::move(event)}, {"gateway_sent", false}, {"amp_sent", false}, {"created_at_ms", now}});
            // The event is saved before the guard is set. If the process ends in between, the next
            // start loads the entry, finds its id in _retentionIds and just sets the guard. In the
            // other order the event could be lost with the guard already set.
            co_await _persist();
            if (alive.expired()) {
                co_return;
            }
        }
        (void)_preferences.setString(guardKey, guardValue);
        if (_enabled) {
            _startFlush();
        }
    } catch (const std::exception& error) {
        if (!alive.expired()) {
            _log(QStringLiteral("[RETENTION] enqueue failed: ") + QString::fromUtf8(error.what()));
        }
    }
}

// Hands out copies of the events the gateway has not yet confirmed, oldest first and at most
// MAX_GATEWAY_EVENTS. Nothing is marked here, so the same events come again until
// acknowledgeGateway names their ids.
QCoro::Task<std::vector<Json>> Analytics::pendingGatewayEvents() {
    std::vector<Json> result;
    if (!_loaded) {
        co_return result;
    }
    bool signedAny = false;
    for (Json& entry : _retention) {
        if (result.size() >= MAX_GATEWAY_EVENTS) {
            break;
        }
        if (isTrue(entry, "gateway_sent") || !entry.contains("event") || !entry["event"].is_object()) {
            continue;
        }
        // The call stands on the left so that it runs for every entry. With signedAny on the left,
        // the short circuit would skip the signing of all entries after the first signed one.
        signedAny = _enhanceSignature(entry["event"]) || signedAny;
        result.push_back(entry["event"]);
    }
    if (signedAny) {
        co_await _persist();
    }
    co_return result;
}

QCoro::Task<void> Analytics::acknowledgeGateway(Json acks) {
    QSet<QString> ids;
    if (acks.is_array()) {
        for (const Json& ack : acks) {
            // An id that is not a string is taken by its JSON text, so 42 matches the id "42". Ids
            // that fit no entry have no effect.
            ids.insert(ack.is_string() ? QString::fromStdString(ack.get<std::string>()) : QString::fromStdString(ack.dump()));
        }
    }
    if (ids.isEmpty()) {
        co_return;
    }
    for (Json& entry : _retention) {
        if (ids.contains(eventIdOfEntry(entry))) {
            entry["gateway_sent"] = true;
        }
    }
    // Removes the entries that the analytics endpoint has accepted as well, and saves the marks of
    // the others.
    co_await _pruneRetention();
}

// Drops retention entries that both receivers have taken, and those older than RETENTION_KEEP. An
// entry without a usable creation time reads as 0 and does not expire by age. With sending
// disabled amp_sent is not set, so entries leave by age.
QCoro::Task<void> Analytics::_pruneRetention() {
    const qint64 limit = _nowMs() - std::chrono::duration_cast<Millis>(RETENTION_KEEP).count();
    std::erase_if(_retention, [&](const Json& entry) {
        const qint64 created = integerOf(entry, "created_at_ms");
        const bool done = isTrue(entry, "gateway_sent") && isTrue(entry, "amp_sent");
        if (done || (created > 0 && created < limit)) {
            // The id leaves together with its entry, which keeps _retentionIds an exact mirror of
            // the list.
            _retentionIds.remove(eventIdOfEntry(entry));
            return true;
        }
        return false;
    });
    // Saves even when nothing was removed: _flush and acknowledgeGateway rely on this call to
    // store the flags they have just set.
    co_await _persist();
}

// ---- direct events --------------------------------------------------------------------------

bool Analytics::trafficMarkedOn(const QString& day) const { return !_trafficDay.isEmpty() && _trafficDay == day; }

bool Analytics::trafficMarkedToday() const { return trafficMarkedOn(businessDayFor(_clock.now())); }

QCoro::Task<void> Analytics::trackWindowsTrafficDailyDirect(QString day) {
    if (!_loaded) {
        co_return;
    }
    const std::weak_ptr<int> alive = _life;
    try {
        const QString installId = _currentInstallId();
        if (installId.isEmpty()) {
            co_return;
        }
        const QString dayKey = QString::fromLatin1(TRAFFIC_DAY_KEY);
        // Already recorded on this day, perhaps by an earlier run. Only the copy in memory is
        // brought up to date, which trafficMarkedOn answers from.
        if (_preferences.getString(dayKey) == day) {
            _trafficDay = day;
            co_return;
        }
        // The event is saved before the day is marked. Should the process end in between, the next
        // call builds the same event id again from the install id and the day.
        co_await _enqueueDirectRetention(day, directDailyEventIdFor(installId, day), QString::fromLatin1(TRAFFIC_DAILY_DIRECT),
                                         _nowMs());
        if (alive.expired()) {
            co_return;
        }
        (void)_preferences.setString(dayKey, day);
        _trafficDay = day;
        if (_enabled) {
            _startFlush();
        }
    } catch (const std::exception& error) {
        if (!alive.expired()) {
            _log(QStringLiteral("[AMP-DIRECT] traffic enqueue failed: ") + QString::fromUtf8(error.what()));
        }
    }
}

// Adds a direct event unless its id is waiting already. The id is entered before the save, so
// calls that overlap add one entry. Once an event has been delivered its id is forgotten, so the
// callers keep their own lasting marks.
QCoro::Task<void> Analytics::_enqueueDirectRetention(QString day, QString eventId, QString type, qint64 timeMs) {
    if (_directIds.contains(eventId)) {
        co_return;
    }
    _directIds.insert(eventId);
    _direct.push_back(Json{{"event", _baseEvent(eventId, type, day, timeMs)}, {"created_at_ms", timeMs}});
    // Over the cap, the oldest entry goes together with its id, which keeps _directIds in step
    // with the list.
    while (_direct.size() > MAX_DIRECT) {
        _directIds.remove(eventIdOfEntry(_direct.front()));
        _direct.erase(_direct.begin());
    }
    co_await _persist();
}

QCoro::Task<void> Analytics::trackWindowsNewInstallDirect() {
    if (!_loaded || _newInstallInFlight) {
        co_return;
    }
    // The state stays pending while the event is being saved below. This mark turns away a second
    // call that arrives during that wait.
    _newInstallInFlight = true;
    const std::weak_ptr<int> alive = _life;
    const auto clearMark = qScopeGuard([this, alive] {
        if (!alive.expired()) {
            _newInstallInFlight = false;
        }
    });
    try {
        _initialiseDirectInstallState();
        if (newInstallState() != QLatin1String(NEW_INSTALL_PENDING)) {
            co_return;
        }
        const QString installId = _currentInstallId();
        // The state stays pending, so the event is recorded by a later call, once an install id is
        // there.
        if (installId.isEmpty()) {
            co_return;
        }
        co_await _enqueueDirectRetention(businessDayFor(_clock.now()), directInstallEventIdFor(installId),
                                         QString::fromLatin1(NEW_INSTALL_DIRECT), _nowMs());
        if (alive.expired()) {
            co_return;
        }
        (void)_preferences.setString(QString::fromLatin1(NEW_INSTALL_STATE_KEY), QString::fromLatin1(NEW_INSTALL_RECORDED));
        // The marker lives outside the preferences. If those are lost,
        // _initialiseDirectInstallState finds it and does not report the same machine as new
        // again.
        _writeDurableInstallMarker();
        if (_enabled) {
            _startFlush();
        }
    } catch (const std::exception& error) {
        if (!alive.expired()) {
            _log(QStringLiteral("[AMP-DIRECT] new install enqueue failed: ") + QString::fromUtf8(error.what()));
        }
    }
}

QString Analytics::newInstallState() const {
    return _preferences.getString(QString::fromLatin1(NEW_INSTALL_STATE_KEY)).value_or(QString());
}

// Decides once whether this is a new install: an install id or the durable marker means an
// existing one, and neither means pending. It has to run before an install id is first stored,
// since a new machine would otherwise count as existing. With emptied preferences but a set
// marker, the result is existing.
void Analytics::_initialiseDirectInstallState() {
    const QString key = QString::fromLatin1(NEW_INSTALL_STATE_KEY);
    if (_preferences.containsKey(key)) {
        return;
    }
    const bool existing = !_currentInstallId().isEmpty() || _hasDurableInstallMarker();
    (void)_preferences.setString(key, QString::fromLatin1(existing ? NEW_INSTALL_EXISTING : NEW_INSTALL_PENDING));
    if (existing) {
        _writeDurableInstallMarker();
    }
}

// A marker that cannot be read counts as not set, so the decision then rests on the install id
// alone.
bool Analytics::_hasDurableInstallMarker() const {
    try {
        return _installMarker.isSet();
    } catch (...) {
        return false;
    }
}

void Analytics::_writeDurableInstallMarker() const {
    try {
        _installMarker.set();
    } catch (...) {
        // The next start decides again.
    }
}

// ---- crash-rate diagnostic events ------------------------------------------------------------

QCoro::Task<bool> Analytics::trackWindowsCrashDirect(bool fatal, QString kind, QString errorType, qint64 timeMs,
                                                     QString reason, QString sessionId, std::optional<QString> stack,
                                                     CrashSource source) {
    const QString type = sanitizeCrashText(errorType, 128);
    const QString cleanReason = sanitizeCrashText(reason, 512);
    const QString stackHead = stack ? sanitizeCrashText(*stack, 1024) : QString();
    // Groups equal crashes: it covers the kind, the type and the start of the stack, but not the
    // time, session or reason. It is built from the cleaned texts, so the user's folder name does
    // not split one crash into several groups.
    const QString signature = GatewayCrypto::sha256Hex((kind + u'|' + type + u'|' + stackHead).toUtf8());
    // Names one occurrence, in contrast to the signature. Reporting the same crash again gives the
    // same key and so the same insert id, while a second crash in the same session differs in its
    // time.
    const QString key = sessionId + u'|' + kind + u'|' + QString::number(timeMs) + u'|' + signature;
    Json props = Json::object();
    props["crash_kind"] = utf8(kind);
    props["error_type"] = utf8(type);
    props["signature"] = utf8(signature);
    props["fatal"] = fatal;
    if (!sessionId.isEmpty()) {
        props["session_id"] = utf8(sessionId);
    }
    if (!cleanReason.isEmpty()) {
        props["reason"] = utf8(cleanReason);
    }
    if (!stackHead.isEmpty()) {
        props["stack_head"] = utf8(stackHead);
    }
    props["metric_scope"] = CRASH_RATE_SCOPE;
    // Fatal crashes are the numerator of the crash rate, and session starts are its denominator.
    // Errors that are not fatal are sent under a type of their own and stay out of the rate.
    props["event_role"] = fatal ? "numerator" : "diagnostic_only";
    // Copied last, so the source's own properties replace those set above when they share a name.
    if (source.properties.is_object()) {
        for (auto it = source.properties.begin(); it != source.properties.end(); ++it) {
            props[it.key()] = it.value();
        }
    }
    co_return co_await _enqueueWindowsDiagnostic(key, QString::fromLatin1(fatal ? CRASH_DIRECT : PLIMMER_ERROR_DIRECT), timeMs,
                                                 std::move(props), source.appVersion, source.telemetryEnvironment);
}

QCoro::Task<bool> Analytics::trackWindowsSessionStartDirect(qint64 timeMs, QString sessionId, QString appVersion,
                                                            QString telemetryEnvironment) {
    Json props{{"session_id", utf8(sessionId)}, {"metric_scope", CRASH_RATE_SCOPE}, {"event_role", "denominator"}};
    // The session id is the key, so a session counts once however often its start is reported. An
    // empty session id is refused with false.
    co_return co_await _enqueueWindowsDiagnostic(sessionId, QString::fromLatin1(SESSION_START_DIRECT), timeMs,
                                                 std::move(props), appVersion, telemetryEnvironment);
}

QCoro::Task<bool> Analytics::trackWindowsMarkerDropDirect(qint64 crashes, qint64 sessions, std::optional<qint64> newestMs,
                                                          std::optional<qint64> oldestMs) {
    Json props{{"dropped_session_markers", sessions}, {"dropped_crash_markers", crashes}};
    if (oldestMs) {
        props["oldest_dropped_ms"] = *oldestMs;
    }
    if (newestMs) {
        props["newest_dropped_ms"] = *newestMs;
    }
    props["reason"] = "retention_cap";
    props["metric_scope"] = CRASH_RATE_SCOPE;
    props["event_role"] = "diagnostic_only";
    // Made from the counts and the two times, so the same loss reported twice is one event. Two
    // sessions and one crash without times give "2|1|0|0".
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(sessions).arg(crashes).arg(oldestMs.value_or(0)).arg(newestMs.value_or(0));
    // The two empty strings stand for this client's own version and environment.
    co_return co_await _enqueueWindowsDiagnostic(key, QString::fromLatin1(MARKER_DROP_DIRECT), _nowMs(), std::move(props),
                                                 QString(), QString());
}

// Queues a diagnostic event and answers true only when the queue has been written, so a caller can
// keep its own record until then. An event that is already queued is not added again, but the
// queue is still written and the answer is that of the write. An empty key or disabled sending
// gives false.
QCoro::Task<bool> Analytics::_enqueueWindowsDiagnostic(QString key, QString type, qint64 timeMs, Json properties,
                                                       QString sourceAppVersion, QString sourceEnvironment) {
    if (!_loaded || !_enabled) {
        co_return false;
    }
    const std::weak_ptr<int> alive = _life;
    try {
        const QString installId = _currentInstallId();
        if (key.isEmpty()) {
            co_return false;
        }
        // Without an install id the insert id stays empty for now. The key is stored with the
        // event, and _toOrdinaryAmplitudeEvent computes the id from it when the event is sent.
        const QString insertId = installId.isEmpty() ? QString() : windowsDiagnosticEventIdFor(type, installId, key);
        const QString version = _canonicalWindowsDiagnosticVersion(sourceAppVersion, _appVersion);
        const QString given = sourceAppVersion.trimmed().isEmpty() ? _appVersion.trimmed() : sourceAppVersion.trimmed();
        const QString environment =
            sourceEnvironment.isEmpty() ? _environment : normalizeTelemetryEnvironment(sourceEnvironment);
        Json props = Json::object();
        props["build_code"] = BUILD_CODE;
        // The version as given is kept when shortening has changed it. For "1.4.2+7", app_version
        // is "1.4.2" and source_app_version is "1.4.2+7".
        if (given != version) {
            props["source_app_version"] = utf8(given);
        }
        props["occurred_at_ms"] = timeMs;
        props["delivery_source"] = "client_direct";
        props["identity_scope"] = "stable_install_id";
        props["schema_version"] = 1;
        // The caller's properties may replace the defaults above, but the two environment fields
        // are set after them.
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            props[it.key()] = it.value();
        }
        props.erase("telemetry_environment");
        props.erase("is_test_event");
        props["telemetry_environment"] = utf8(environment);
        props["is_test_event"] = environment != QLatin1String("production");
        // Looks only at events that still wait. A report repeated after delivery is queued again,
        // but with the same insert id as long as the install id is the same.
        const bool queued = std::any_of(_queue.cbegin(), _queue.cend(), [&](const Json& event) {
            return analyticsText(event, "event_type") == type && analyticsText(event, DIAGNOSTIC_KEY) == key;
        });
        if (!queued) {
            _queue.push_back(Json{{"event_type", utf8(type)},
                                  {"insert_id", utf8(insertId)},
                                  {DIAGNOSTIC_KEY, utf8(key)},
                                  {"time", timeMs},
                                  {"platform", PLATFORM},
                                  {"app_version", utf8(version)},
                                  {"event_properties", std::move(props)}});
            while (_queue.size() > MAX_QUEUE) {
                _queue.erase(_queue.begin());
            }
        }
        const bool written = co_await _persistQueueChecked();
        if (alive.expired()) {
            co_return false;
        }
        if (written) {
            _startFlush();
        }
        co_return written;
    } catch (const std::exception& error) {
        if (!alive.expired()) {
            _log(QStringLiteral("[AMP-CRASH] enqueue failed: ") + QString::fromUtf8(error.what()));
        }
        co_return false;
    }
}

// The prefix, the order and the separators are part of the id. Changing any of them would give
// waiting events a new id at their next try.
QString Analytics::windowsDiagnosticEventIdFor(const QString& type, const QString& installId, const QString& key) {
    return GatewayCrypto::sha256Hex((QStringLiteral("amp-windows-diagnostic-v1|") + type + u'|' + installId + u'|' + key).toUtf8());
}

QString Analytics::_canonicalWindowsDiagnosticVersion(const QString& source, const QString& own) {
    const QString version = source.trimmed().isEmpty() ? own.trimmed() : source.trimmed();
    const qsizetype plus = version.indexOf(u'+');
    // Cuts off the build part after the plus sign. A plus at the very start is left alone, since
    // cutting there would leave an empty version.
    return plus > 0 ? version.left(plus) : version;
}

// ---- shared pieces --------------------------------------------------------------------------

QString Analytics::_currentInstallId() {
    // Read again on each call until an id is there, because it may be stored only after init. From
    // then on the value in memory is used for the rest of the run.
    if (_installId.isEmpty()) {
        _installId = _preferences.getString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY)).value_or(QString());
    }
    return _installId;
}

// Reads _installId directly, so the callers first call _currentInstallId and give up when it is
// empty. Version and environment are those at the time of the event, so an event sent after an
// update still names the old version.
Json Analytics::_baseEvent(const QString& id, const QString& type, const QString& day, qint64 timeMs) const {
    return Json{{"event_id", utf8(id)},
                {"event_type", utf8(type)},
                {"activity_date", utf8(day)},
                {"occurred_at_ms", timeMs},
                {"platform", PLATFORM},
                {"app_version", utf8(_appVersion)},
                {"install_id", utf8(_installId)},
                {"build_code", BUILD_CODE},
                {"telemetry_environment", utf8(_environment)},
                {"is_test_event", _environment != QLatin1String("production")}};
}

qint64 Analytics::_nowMs() const {
    return std::chrono::duration_cast<Millis>(_clock.now().time_since_epoch()).count();
}

void Analytics::_log(const QString& line) const {
    if (_logSink) {
        _logSink(line);
    }
}

QString Analytics::businessDayFor(WallTime time) {
    // A fixed offset: the business day ignores any time zone rules.
    const auto shifted = std::chrono::floor<std::chrono::days>(time + BUSINESS_DAY_OFFSET);
    // For example, 17:30 UTC on 4 March 2024 plus 8 hours is 01:30 on 5 March, which gives
    // "2024-03-05". Month and day are padded to two digits, so equal days give equal texts for
    // guards and ids.
    const std::chrono::year_month_day date{shifted};
    return QStringLiteral("%1-%2-%3")
        .arg(int(date.year()))
        .arg(unsigned(date.month()), 2, 10, QLatin1Char('0'))
        .arg(unsigned(date.day()), 2, 10, QLatin1Char('0'));
}

// The reverse of businessDayFor, giving the first moment of the day. "2024-03-05" starts at 16:00
// UTC on 4 March, which is 1709568000000. Throws invalid_argument unless the text has exactly
// three parts that are all integers.
qint64 Analytics::businessDayStartUtcMs(const QString& day) {
    const QStringList parts = day.split(u'-');
    if (parts.size() != 3) {
        throw std::invalid_argument("invalid business day");
    }
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        numbers[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) {
            throw std::invalid_argument("invalid business day");
        }
    }
    const std::chrono::sys_days midnight{std::chrono::year{numbers[0]} / std::chrono::month{unsigned(numbers[1])} /
                                         std::chrono::day{unsigned(numbers[2])}};
    return std::chrono::duration_cast<Millis>((midnight - BUSINESS_DAY_OFFSET).time_since_epoch()).count();
}

// The same type, install and day give the same id, which is how _trackRetention notices an event
// that is already stored.
QString Analytics::eventIdFor(const QString& type, const QString& installId, const QString& activityDate) {
    return GatewayCrypto::sha256Hex((QStringLiteral("v1|") + type + u'|' + installId + u'|' + activityDate).toUtf8());
}

QString Analytics::directDailyEventIdFor(const QString& installId, const QString& day) {
    return GatewayCrypto::sha256Hex((QStringLiteral("v2|") + QString::fromLatin1(TRAFFIC_DAILY_DIRECT) + u'|' + installId + u'|' + day).toUtf8());
}

// Holds no day, so an install id has a single new-install event id however often it is built.
QString Analytics::directInstallEventIdFor(const QString& installId) {
    return GatewayCrypto::sha256Hex((QStringLiteral("v2|") + QString::fromLatin1(NEW_INSTALL_DIRECT) + u'|' + installId).toUtf8());
}

// ---- crash text -----------------------------------------------------------------------------

QString Analytics::sanitizeCrashText(const QString& text, int maxLength) {
    // Keeps the part up to the user's folder and replaces the name, so C:\Users\name\app becomes
    // C:\Users\<user>\app.
    static const QRegularExpression windowsUser(QStringLiteral(R"(([A-Za-z]:\\Users\\)[^\\\r\n]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Any user's folder under /home, at a path boundary.
    static const QRegularExpression unixHome(QStringLiteral(R"((^|[^A-Za-z0-9_.\-])(/home/)[^/\s]+)"));
    // Matches parameters after "?" or "&" and stops at the next "&" or blank: "?token=abc&x=1"
    // becomes "?token=<redacted>&x=1".
    static const QRegularExpression secretQuery(
        QStringLiteral(R"(([?&](?:token|access_token|auth|key|secret|api_key|password|passwd|pwd)=)[^&\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Password values also stand on their own ("password=hunter2").
    static const QRegularExpression passwordWord(QStringLiteral(R"(\b((?:password|passwd|pwd)=)[^&\s]+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    QString cleaned = text;
    cleaned.replace(windowsUser, QStringLiteral("\\1<user>"));
    // The running user's home, wherever it lies.
    const QString home = QDir::cleanPath(QDir::homePath());
    // A home of "/" has no user name in it, and masking it would spoil every path in the text.
    if (home.size() > 1 && home != QLatin1String("/")) {
        const qsizetype slash = home.lastIndexOf(u'/');
        const QString masked = home.left(slash + 1) + QStringLiteral("<user>");
        // The home path is escaped so that a dot in it matches only a dot. The tests on both sides
        // keep longer names whole: with the home /srv/kim, the path /srv/kim2 is left as it is.
        const QRegularExpression ownHome(QStringLiteral("(^|[^A-Za-z0-9_.\\-])") + QRegularExpression::escape(home) +
                                         QStringLiteral("(?=$|[/\\s])"));
        // Backslashes are doubled because the replacement text treats a backslash before a digit
        // as a reference to a group.
        cleaned.replace(ownHome, QStringLiteral("\\1") + QString(masked).replace(u'\\', QStringLiteral("\\\\")));
    }
    cleaned.replace(unixHome, QStringLiteral("\\1\\2<user>"));
    cleaned.replace(secretQuery, QStringLiteral("\\1<redacted>"));
    // May run over values the step above has already replaced. The result is the same text, so the
    // order of the two does no harm.
    cleaned.replace(passwordWord, QStringLiteral("\\1<redacted>"));
    cleaned = cleaned.trimmed();
    // The cut comes after the replacements, because "<user>" can be longer than the name it
    // replaces and the limit has to hold for the final text. A negative limit counts as 0 and
    // gives an empty text.
    qsizetype cut = std::min<qsizetype>(cleaned.size(), std::max(0, maxLength));
    // A cut between the halves of a surrogate pair would leave text that is not UTF-16.
    if (cut > 0 && cut < cleaned.size() && cleaned.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    // Trimmed once more because the cut may fall right behind a blank, so the result can be
    // shorter than the limit.
    return cleaned.left(cut).trimmed();
}
