/*
 * Turns the marker files in one folder into analytics events and outbox crash reports, and writes
 * such a marker itself when this process fails. A pass takes this process's session marker first,
 * then crash markers, then other sessions, and deletes each one after its report is taken. It then
 * trims minidumps and surplus markers, adds the dropped ones to a summary in the preferences and
 * tries to send that summary. The own session marker leaves its id and version in the object,
 * where the synchronous writer picks them up. The object may be gone after an await, so the
 * coroutines check a weak pointer to _life before they use members again.
 */
#include "telemetry/native_crash_marker_reporter.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/log_sink.h"
#include "storage/preferences.h"
#include "telemetry/analytics.h"
#include "telemetry/client_report_outbox.h"

namespace {

constexpr auto MARKER_TAG = "[crash-marker] ";
// What a runtime marker keeps of each text (the crash event's own limits).
constexpr int MARKER_ERROR_TYPE_LIMIT = 128;
constexpr int MARKER_REASON_LIMIT = 512;
constexpr int MARKER_STACK_LIMIT = 1024;
// The native module's name, as read back.
constexpr int MARKER_MODULE_LIMIT = 128;

// Matches the whole text, so "1700000000000_4242" passes and "170_4242" or a trailing space does
// not. The first number may have 20 digits, more than a qint64 can hold; it is only compared as
// text here.
const QRegularExpression& sessionIdPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(R"(\d{10,20}_\d{1,10})")));
    return pattern;
}

// Whole decimal digits only (no sign, no spaces): the forms the writers use.
std::optional<qint64> markerInteger(const QString& text) {
    // The limit of 18 digits keeps the number below the qint64 maximum, which has 19 digits, so
    // the conversion below cannot overflow and needs no success flag.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral(R"(\d{1,18})")));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.toLongLong();
}

// A write may take only part of the bytes, so the loop goes on from where the last one ended.
// Empty input counts as written.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        // A result of 0 ends the loop as well; going on without progress could spin forever.
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// The time in a marker's or minidump's name, when it has one.
std::optional<qint64> markerTimeOf(const QString& name) {
    // Tied to the end of the name but not to its start:
    // "windows_zarn_crash_v1_1700000000000_4242.txt" gives 1700000000000. The ending must be in
    // lower case here, so a marker named ".TXT" counts as one without a time.
    static const QRegularExpression timed(QStringLiteral(R"(_(\d{10,20})_\d{1,10}\.(txt|dmp)\z)"));
    const QRegularExpressionMatch match = timed.match(name);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Up to 20 digits match, which can exceed a qint64, so the conversion reports whether it
    // fitted; a number that did not is treated as no time.
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

}  // namespace

// ---- the marker ------------------------------------------------------------------------------

std::optional<NativeCrashMarker> NativeCrashMarker::tryParse(const QString& text) {
    std::map<QString, QString> values;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without "=" and lines whose key would be empty.
        if (equals <= 0) {
            continue;
        }
        // The cut is at the first "=", so later ones belong to the value: "reason_b64=YQ==" keeps
        // its padding and gives "YQ==".
        values[line.left(equals)] = line.mid(equals + 1);
    }
    // A missing key reads as the empty text. Where absent and empty must differ, present() is
    // asked instead.
    const auto value = [&](const char* key) {
        const auto found = values.find(QString::fromLatin1(key));
        return found == values.end() ? QString() : found->second;
    };
    const auto present = [&](const char* key) { return values.count(QString::fromLatin1(key)) > 0; };
    // These checks and the time below are the only grounds for refusing a marker. Every later
    // field may be missing or malformed and then falls back to an empty text or a default.
    if (value("schema") != QLatin1String("1") || !sessionIdPattern().match(value("session_id")).hasMatch()) {
        return std::nullopt;
    }
    const std::optional<qint64> time = markerInteger(value("occurred_at_ms"));
    if (!time || *time <= 0) {
        return std::nullopt;
    }
    NativeCrashMarker marker;
    marker.sessionId = value("session_id");
    marker.occurredAtMs = *time;
    marker.appVersion = value("app_version");
    // A marker without this line predates or ignores the setting as far as the reader can tell, so
    // it gets its own label; a line with an empty value still goes through the normalizer.
    marker.telemetryEnvironment = present("telemetry_environment")
                                      ? normalizeTelemetryEnvironment(value("telemetry_environment"))
                                      : QStringLiteral("legacy_unknown");
    marker.exceptionCode = value("exception_code");
    marker.nativeModule = Analytics::sanitizeCrashText(value("module"), MARKER_MODULE_LIMIT);
    marker.nativeModuleOffset = value("module_offset");
    marker.hasLocalMinidump = value("has_minidump") == QLatin1String("1");
    marker.zarnKind = value("zarn_kind");
    // A text that does not decode becomes empty and does not sink the marker: the crash is still
    // reported, with the name and reason built from the remaining fields.
    marker.errorType = _decode(value("error_type_b64"));
    marker.reason = _decode(value("reason_b64"));
    marker.stack = _decode(value("stack_b64"));
    // Only an explicit "0" makes a crash non-fatal; a marker without the line counts as fatal. The
    // minidump flag works the other way round and needs an explicit "1".
    marker.fatal = value("fatal") != QLatin1String("0");
    return marker;
}

QString NativeCrashMarker::exceptionName() const {
    if (!errorType.isEmpty()) {
        return errorType;
    }
    if (exceptionCode.isEmpty()) {
        return QStringLiteral("native_exception");
    }
    // The keys are in lower case because the code is lowered before the lookup: "0xC0000005" finds
    // "access_violation", while a key in capitals would never be found. An unknown code is
    // returned in its original spelling.
    static const std::map<QString, QString> names{
        {QStringLiteral("0xc0000005"), QStringLiteral("access_violation")},
        {QStringLiteral("0xc00000fd"), QStringLiteral("stack_overflow")},
        {QStringLiteral("0xc000001d"), QStringLiteral("illegal_instruction")},
        {QStringLiteral("0xc0000094"), QStringLiteral("integer_divide_by_zero")},
        {QStringLiteral("0xc0000374"), QStringLiteral("heap_corruption")},
        {QStringLiteral("0xc0000409"), QStringLiteral("stack_buffer_overrun")},
        {QStringLiteral("0xc0000017"), QStringLiteral("out_of_memory")},
        {QStringLiteral("0xe06d7363"), QStringLiteral("unhandled_cpp_exception")},
    };
    const auto found = names.find(exceptionCode.toLower());
    return found == names.end() ? exceptionCode : found->second;
}

QString NativeCrashMarker::_decode(const QString& value) {
    if (value.isEmpty()) {
        return {};
    }
    // Decoding stops at the first wrong character instead of skipping it, so a damaged value gives
    // no text rather than a garbled one.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // "+" and "/" belong to the standard base64 alphabet; base64url has "-" and "_" in their
    // place, so a value with either of the first two is refused.
    if (!decoded || value.contains(u'+') || value.contains(u'/')) {
        return {};
    }
    // Stateless makes a multi-byte character cut off at the end count as an error; a decoder with
    // state would hold it back and wait for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError() has its answer only
    // after this line.
    QString text = utf8(*decoded);
    return utf8.hasError() ? QString() : text;
}

// ---- the reporter ----------------------------------------------------------------------------

NativeCrashMarkerReporter::NativeCrashMarkerReporter(Services services)
    : _clock(services.clock),
      _analytics(services.analytics),
      _outbox(services.outbox),
      _preferences(services.preferences),
      _log(services.log),
      _folder(std::move(services.folder)),
      _folderName(QFile::encodeName(_folder)),
      _processId(services.processId) {}

// _life is declared last and so is destroyed first; from then on the weak pointers held by
// suspended coroutines read as expired.
NativeCrashMarkerReporter::~NativeCrashMarkerReporter() = default;

// The pass runs as a detached coroutine with two results around it: "ended" completes with the
// pass, "released" with whatever frees the caller first. This lets a caller leave at the hard
// deadline while the pass goes on.
QCoro::Task<void> NativeCrashMarkerReporter::reportPending(Micros budget, int maxMarkers, std::optional<Micros> hardDeadline) {
    // One pass at a time: two would read the same files and report them twice. The second caller
    // returns without waiting for the first pass.
    if (_running) {
        co_return;
    }
    _running = true;
    SharedResult<void> ended;
    // All values come in as parameters, not captures. A coroutine copies its parameters into its
    // own frame, while captures would vanish with the temporary lambda at the first suspension.
    detached([](NativeCrashMarkerReporter* self, std::weak_ptr<int> alive, Micros limit, int most,
                SharedResult<void> done) -> QCoro::Task<void> {
        try {
            co_await self->_runPass(limit, most);
        } catch (...) {
            // A pass never fails its caller.
        }
        // The pass may outlive the reporter, so the flag is cleared only while the object exists.
        // The result is completed in either case, or the waiting caller would never resume.
        if (!alive.expired()) {
            self->_running = false;
        }
        done.complete();
    }(this, _life, budget, maxMarkers, ended));
    // Without a deadline, or with a pass that has already ended, no timer is needed.
    if (!hardDeadline || ended.isCompleted()) {
        co_await ended.ready();
        co_return;
    }
    SharedResult<void> released;
    const std::weak_ptr<int> alive = _life;
    // The timer's callback holds a reference to this flag. It lives in the coroutine frame and is
    // declared before the timer, so the timer is destroyed first.
    bool deadlineHit = false;
    auto timer = _clock.createTimer();
    timer->setCallback([released, &deadlineHit]() mutable {
        deadlineHit = true;
        released.complete();
    });
    timer->start(*hardDeadline);
    // The end of the clock frees the caller too, but leaves deadlineHit unset, so the log line
    // below is not written for it.
    const auto clockEnd = _clock.watchEnd([released]() mutable { released.complete(); });
    detached([](SharedResult<void> pass, SharedResult<void> release) -> QCoro::Task<void> {
        co_await pass.ready();
        // The deadline may already have released the caller; the check avoids completing the same
        // result a second time.
        if (!release.isCompleted()) {
            release.complete();
        }
    }(ended, released));
    co_await released.ready();
    // _log is a member, so it may be used only while the reporter still exists.
    if (deadlineHit && !alive.expired()) {
        _log.info(QStringLiteral("%1hard deadline %2ms hit, caller released; pass continues in background")
                      .arg(QString::fromLatin1(MARKER_TAG))
                      .arg(std::chrono::duration_cast<Millis>(*hardDeadline).count()));
    }
}

QCoro::Task<void> NativeCrashMarkerReporter::_runPass(Micros budget, int maxMarkers) {
    const std::weak_ptr<int> alive = _life;
    const MonoTime started = _clock.monotonic();
    int taken = 0;
    QDir folder(_folder);
    // Without a folder the pass ends here, before the summary step; a summary already stored waits
    // for a later pass.
    if (!folder.exists()) {
        co_return;
    }
    QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // The order of entryInfoList is unspecified, so the files are sorted. All share one folder, so
    // the names decide: markers of one prefix with times of equal length go oldest first, and
    // native crash markers come before zarn ones whatever their times.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.absoluteFilePath() < b.absoluteFilePath(); });
    QFileInfoList sessions;
    QFileInfoList crashes;
    for (const QFileInfo& file : files) {
        if (_isSessionMarker(file.fileName())) {
            sessions << file;
        } else if (_isCrashMarker(file.fileName())) {
            crashes << file;
        }
    }
    // For process 4242 this is "_4242.txt", the end of the name of its own session marker.
    const QString ownEnding = u'_' + QString::number(_processId) + QStringLiteral(".txt");
    QFileInfoList work;
    QFileInfoList otherSessions;
    // Own session markers go to the front of the work, so even a small maxMarkers reaches them and
    // the current session id is known early.
    for (const QFileInfo& file : sessions) {
        (file.fileName().endsWith(ownEnding) ? work : otherSessions) << file;
    }
    work << crashes << otherSessions;
    for (const QFileInfo& file : work) {
        // The limits are checked between markers, so a report that has begun is not cut short by
        // the budget. With maxMarkers 0 nothing is reported, yet the clean-up after the loop still
        // runs.
        if (taken >= maxMarkers || _clock.monotonic() - started >= budget) {
            break;
        }
        // Unreadable markers count too: with a limit of 2, one broken and one good file use up the
        // pass.
        ++taken;
        std::optional<NativeCrashMarker> marker = _readMarker(file);
        // _readMarker has dealt with the file by now; a broken one does not hold up those behind
        // it.
        if (!marker) {
            continue;
        }
        bool reported = false;
        if (file.fileName().startsWith(QLatin1String(SESSION_PREFIX))) {
            reported = co_await _reportSession(std::move(*marker));
        } else {
            reported = co_await _reportCrash(std::move(*marker), file);
        }
        // Checked before anything else, since _delete and the clean-up must not follow when the
        // reporter is gone.
        if (alive.expired()) {
            co_return;
        }
        // A report that was not taken ends the loop instead of trying the next one. This marker
        // and those behind it stay on disk, in the same order, for a later pass.
        if (!reported) {
            break;
        }
        // Deleting comes after the report, so a process that ends between the two reports the
        // marker again rather than losing it.
        _delete(file.absoluteFilePath());
    }
    // Minidumps are trimmed after the loop because _reportCrash looks up the dump's name and size.
    // The summary goes last, so it includes the markers dropped just before.
    _pruneMinidumps();
    _pruneStaleMarkers(sessions, crashes);
    co_await _flushDropSummary();
}

// A file that cannot be opened is left alone. One that opens but fails to read, decode or parse is
// deleted, or each pass would meet it again and spend one of its places on it.
std::optional<NativeCrashMarker> NativeCrashMarkerReporter::_readMarker(const QFileInfo& file) {
    QFile reading(file.absoluteFilePath());
    if (!reading.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(reading.readAll());
    std::optional<NativeCrashMarker> marker =
        utf8.hasError() || reading.error() != QFileDevice::NoError ? std::nullopt : NativeCrashMarker::tryParse(text);
    if (!marker) {
        reading.close();
        _delete(file.absoluteFilePath());
    }
    return marker;
}

QCoro::Task<bool> NativeCrashMarkerReporter::_reportSession(NativeCrashMarker marker) {
    // An id such as "1700000000000_4242" belongs to process 4242. It is remembered before the
    // report is awaited and whatever the answer, because recordZarnFailure needs it even when
    // analytics takes nothing.
    if (marker.sessionId.endsWith(u'_' + QString::number(_processId))) {
        _currentSessionId = marker.sessionId;
        _currentAppVersion = marker.appVersion;
    }
    co_return co_await _analytics.trackWindowsSessionStartDirect(marker.occurredAtMs, marker.sessionId, marker.appVersion,
                                                                 marker.telemetryEnvironment);
}

// Sends a crash to analytics first and to the outbox second. The marker and file come by value
// because the coroutine uses them after its caller's expressions have ended. An exception from
// either call ends the whole pass and leaves the marker in place.
QCoro::Task<bool> NativeCrashMarkerReporter::_reportCrash(NativeCrashMarker marker, QFileInfo file) {
    const std::weak_ptr<int> alive = _life;
    // The module and its offset in one text, such as "engine.dll+0x1f0"; empty when the module is
    // unknown.
    const QString moduleAt =
        marker.nativeModule.isEmpty() ? QString() : marker.nativeModule + u'+' + marker.nativeModuleOffset;
    QString reason = marker.reason;
    if (reason.isEmpty()) {
        QStringList parts;
        for (const QString& part : {marker.exceptionCode, moduleAt}) {
            if (!part.isEmpty()) {
                parts << part;
            }
        }
        // With both parts this reads "0xc0000005 at engine.dll+0x1f0"; with one it is that part
        // alone, and with none it stays empty.
        reason = parts.join(QStringLiteral(" at "));
    }
    Json props = Json::object();
    const auto addText = [&props](const char* key, const QString& text) {
        if (!text.isEmpty()) {
            props[key] = text.toStdString();
        }
    };
    addText("native_exception_code", marker.exceptionCode);
    addText("native_module", marker.nativeModule);
    addText("native_module_offset", marker.nativeModuleOffset);
    props["has_local_minidump"] = marker.hasLocalMinidump;
    if (marker.hasLocalMinidump) {
        // The dump shares the marker's name up to the last dot. When the file is gone,
        // has_local_minidump still says what the marker said, and only the name and size are left
        // out.
        const QFileInfo dump(file.dir().filePath(file.completeBaseName() + QStringLiteral(".dmp")));
        if (dump.isFile()) {
            props["minidump_name"] = dump.fileName().toStdString();
            props["minidump_size_bytes"] = dump.size();
        }
    }
    const QString kind = marker.zarnKind.isEmpty() ? QStringLiteral("native_seh") : marker.zarnKind;
    const QString name = marker.exceptionName();
    // Analytics gets only a real stack; the module fallback further down is for the outbox alone.
    const bool taken = co_await _analytics.trackWindowsCrashDirect(
        marker.fatal, kind, name, marker.occurredAtMs, reason, marker.sessionId,
        marker.stack.isEmpty() ? std::optional<QString>() : std::optional(marker.stack),
        {.properties = std::move(props), .appVersion = marker.appVersion, .telemetryEnvironment = marker.telemetryEnvironment});
    // Returning before the outbox step means a crash that analytics refused is not recorded there,
    // so its retry does not add a second outbox entry.
    if (!taken || alive.expired()) {
        co_return false;
    }
    // Three cases: "init_failed" keeps its name, a marker without a zarn kind is a "crash", and
    // any other kind becomes "fatal".
    const QString reportKind = marker.zarnKind == QLatin1String("init_failed") ? QStringLiteral("init_failed")
                               : marker.zarnKind.isEmpty()                     ? QStringLiteral("crash")
                                                                               : QStringLiteral("fatal");
    std::optional<QString> stack;
    if (!marker.stack.isEmpty()) {
        stack = marker.stack;
    } else if (!moduleAt.isEmpty()) {
        stack = moduleAt;
    }
    // The outbox keeps and sends its texts as they are: they leave cleaned.
    if (stack) {
        stack = Analytics::sanitizeCrashText(*stack, int(ClientReportOutbox::CRASH_STACK_LIMIT));
    }
    co_await _outbox.recordCrash(reportKind, name, marker.occurredAtMs,
                                 Analytics::sanitizeCrashText(reason, int(ClientReportOutbox::CRASH_REASON_LIMIT)), stack);
    co_return !alive.expired();
}

// Looks at the prefix alone, while crash markers must also end in ".txt", which keeps minidumps
// with the same prefix out of the crash list.
bool NativeCrashMarkerReporter::_isSessionMarker(const QString& name) { return name.startsWith(QLatin1String(SESSION_PREFIX)); }

bool NativeCrashMarkerReporter::_isCrashMarker(const QString& name) {
    return name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) &&
           (name.startsWith(QLatin1String(NATIVE_CRASH_PREFIX)) || name.startsWith(QLatin1String(ZARN_CRASH_PREFIX)));
}

// Works on the lists made at the start of the pass and cuts from their front, where the sorting
// put the earliest names.
void NativeCrashMarkerReporter::_pruneStaleMarkers(const QFileInfoList& sessions, const QFileInfoList& crashes) {
    // With 203 session markers and a cap of 200 this is 3; at or below the cap the difference is
    // not positive and max() makes it 0.
    const qsizetype dropSessions = std::max<qsizetype>(0, sessions.size() - MAX_SESSION_MARKERS);
    const qsizetype dropCrashes = std::max<qsizetype>(0, crashes.size() - MAX_CRASH_MARKERS);
    if (dropSessions == 0 && dropCrashes == 0) {
        return;
    }
    std::optional<qint64> oldest;
    std::optional<qint64> newest;
    const auto drop = [&](const QFileInfo& file) {
        // A name without a time is still dropped and counted; it only leaves the time span
        // unchanged.
        if (const std::optional<qint64> time = markerTimeOf(file.fileName())) {
            // For the first time seen, value_or supplies that same time, so it becomes both the
            // oldest and the newest.
            oldest = std::min(oldest.value_or(*time), *time);
            newest = std::max(newest.value_or(*time), *time);
        }
        _delete(file.absoluteFilePath());
    };
    std::for_each(sessions.cbegin(), sessions.cbegin() + dropSessions, drop);
    std::for_each(crashes.cbegin(), crashes.cbegin() + dropCrashes, drop);
    _recordDrops(dropCrashes, newest, oldest, dropSessions);
    _log.info(QStringLiteral("%1retention cap hit: dropped %2 session / %3 crash marker(s)")
                  .arg(QString::fromLatin1(MARKER_TAG))
                  .arg(dropSessions)
                  .arg(dropCrashes));
}

void NativeCrashMarkerReporter::_pruneMinidumps() {
    QFileInfoList dumps;
    for (const QFileInfo& file : QDir(_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        if (file.suffix().compare(QLatin1String("dmp"), Qt::CaseInsensitive) == 0) {
            dumps << file;
        }
    }
    // Newest first, so the index in the list is the dump's rank. Of five recent dumps, those at
    // index 3 and 4 go; a dump older than the limit goes even when it is the only one.
    std::sort(dumps.begin(), dumps.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    const qint64 limitMs = _clock.nowMs() - std::chrono::duration_cast<Millis>(MINIDUMP_KEEP).count();
    for (qsizetype i = 0; i < dumps.size(); ++i) {
        if (i >= MAX_MINIDUMPS || dumps[i].lastModified().toMSecsSinceEpoch() < limitMs) {
            _delete(dumps[i].absoluteFilePath());
        }
    }
}

// Adds to the stored totals, which grow until a summary is sent. Mind the argument order: crashes,
// newest, oldest, sessions are all integers or optional integers, so a swapped call would still
// compile.
void NativeCrashMarkerReporter::_recordDrops(qint64 crashes, std::optional<qint64> newest, std::optional<qint64> oldest,
                                             qint64 sessions) {
    try {
        const Json stored = _readDropSummary();
        Json summary = Json::object();
        summary["sessions"] = stored.value("sessions", qint64{0}) + sessions;
        summary["crashes"] = stored.value("crashes", qint64{0}) + crashes;
        // 0 stands for "no time stored" and must not enter the minimum, where it would always win.
        // With 500 stored and 300 new the result is 300; with nothing stored it is 300 as well.
        const qint64 storedOldest = stored.value("oldest_ms", qint64{0});
        if (oldest || storedOldest > 0) {
            summary["oldest_ms"] = storedOldest > 0 && oldest ? std::min(storedOldest, *oldest) : (oldest ? *oldest : storedOldest);
        }
        if (newest || stored.contains("newest_ms")) {
            const qint64 storedNewest = stored.value("newest_ms", qint64{0});
            summary["newest_ms"] = newest ? std::max(storedNewest, *newest) : storedNewest;
        }
        (void)_preferences.setString(QString::fromLatin1(DROP_SUMMARY_KEY), QString::fromStdString(summary.dump()));
    } catch (...) {
        // The drops stay uncounted; the files are gone either way.
    }
}

Json NativeCrashMarkerReporter::_readDropSummary() const {
    Json summary = Json::object();
    try {
        const std::optional<QString> text = _preferences.getString(QString::fromLatin1(DROP_SUMMARY_KEY));
        if (!text || text->isEmpty()) {
            return summary;
        }
        // Parsing without exceptions yields a discarded value for broken text; that is not an
        // object, so the check below turns it into an empty summary.
        const Json stored = Json::parse(text->toStdString(), nullptr, false);
        if (!stored.is_object()) {
            return summary;
        }
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            // Keeps integers only, so callers can read the fields as qint64 without a type error.
            if (it.value().is_number_integer()) {
                summary[it.key()] = it.value().get<qint64>();
            }
        }
    } catch (...) {
        return Json::object();
    }
    return summary;
}

// Tries to send the stored totals at the end of a pass, including those left by earlier passes
// whose send failed.
QCoro::Task<void> NativeCrashMarkerReporter::_flushDropSummary() {
    const std::weak_ptr<int> alive = _life;
    try {
        const Json summary = _readDropSummary();
        const qint64 sessions = summary.value("sessions", qint64{0});
        const qint64 crashes = summary.value("crashes", qint64{0});
        if (sessions < 1 && crashes < 1) {
            co_return;
        }
        // A time that was never stored is passed on as missing rather than as 0.
        const auto optionalOf = [&summary](const char* key) {
            return summary.contains(key) ? std::optional(summary[key].get<qint64>()) : std::nullopt;
        };
        const bool queued =
            co_await _analytics.trackWindowsMarkerDropDirect(crashes, sessions, optionalOf("newest_ms"), optionalOf("oldest_ms"));
        // The summary is removed only after it was queued. Drops are recorded only within a pass
        // and passes do not overlap, so no new counts can slip in during the await and be lost
        // here.
        if (queued && !alive.expired()) {
            (void)_preferences.remove(QString::fromLatin1(DROP_SUMMARY_KEY));
        }
    } catch (...) {
        // Kept for the next pass.
    }
}

// A file that is already gone is no error, and a failed removal is ignored; the next pass finds
// such a file again.
void NativeCrashMarkerReporter::_delete(const QString& path) {
    if (QFile::exists(path)) {
        (void)QFile::remove(path);
    }
}

// ---- the runtime marker ----------------------------------------------------------------------

std::optional<NativeCrashMarker> NativeCrashMarkerReporter::_findCurrentSession() const {
    // Serves failures that happen before a pass has read this process's session marker. It only
    // reads: unlike _readMarker it leaves a broken file in place.
    try {
        const QString ending = u'_' + QString::number(_processId) + QStringLiteral(".txt");
        QStringList names = QDir(_folder).entryList({QString::fromLatin1(SESSION_PREFIX) + u'*'}, QDir::Files, QDir::Name);
        names.erase(std::remove_if(names.begin(), names.end(), [&](const QString& n) { return !n.endsWith(ending); }),
                    names.end());
        if (names.isEmpty()) {
            return std::nullopt;
        }
        // The names are sorted and end in the same process id, so the last one carries the latest
        // start time.
        QFile file(QDir(_folder).filePath(names.last()));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return NativeCrashMarker::tryParse(QString::fromUtf8(file.readAll()));
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray NativeCrashMarker::runtimeText(const QString& sessionId, qint64 timeMs, const QString& appVersion,
                                          const QString& kind, bool fatal, const QString& errorType, const QString& reason,
                                          const QString& stack) {
    // Cleans and cuts first and encodes afterwards, so the limit can never split an encoded
    // character. Encoding also keeps line breaks in a stack from being read as further marker
    // lines.
    const auto encoded = [](const QString& text, int limit) {
        return Analytics::sanitizeCrashText(text, limit).toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    };
    // The session id, version and kind go in unencoded, so they must not contain line breaks. The
    // keys must match those in tryParse, which also refuses a malformed session id or a time of 0.
    return "schema=1\nsession_id=" + sessionId.toUtf8() + "\noccurred_at_ms=" + QByteArray::number(timeMs) +
           "\napp_version=" + appVersion.toUtf8() + "\ntelemetry_environment=production\nzarn_kind=" + kind.toUtf8() +
           "\nfatal=" + (fatal ? "1" : "0") + "\nerror_type_b64=" + encoded(errorType, MARKER_ERROR_TYPE_LIMIT) +
           "\nreason_b64=" + encoded(reason, MARKER_REASON_LIMIT) + "\nstack_b64=" + encoded(stack, MARKER_STACK_LIMIT) + "\n";
}

void NativeCrashMarkerReporter::recordZarnFailure(bool fatal, const QString& kind, const QString& errorType, qint64 timeMs,
                                                  const QString& reason, const std::optional<QString>& stack) {
    try {
        if (_folder.isEmpty() || !QDir().mkpath(_folder)) {
            return;
        }
        // The disk is searched only when no pass has supplied the session id yet.
        const std::optional<NativeCrashMarker> session =
            _currentSessionId.isEmpty() ? _findCurrentSession() : std::optional<NativeCrashMarker>();
        // In order of preference: the id remembered by _reportSession, the one found on disk, and
        // one made up from this failure's time and process, such as "1700000000000_4242". The last
        // needs a time of at least 10 digits to be readable later.
        const QString sessionId = !_currentSessionId.isEmpty() ? _currentSessionId
                                  : session                    ? session->sessionId
                                                               : QString::number(timeMs) + u'_' + QString::number(_processId);
        const QString version = !_currentSessionId.isEmpty() ? _currentAppVersion : session ? session->appVersion : QString();
        const QByteArray text =
            NativeCrashMarker::runtimeText(sessionId, timeMs, version, kind, fatal, errorType, reason, stack.value_or(QString()));
        // The prefix and ".txt" let _isCrashMarker find the file, and the time and process id keep
        // the names apart.
        const QByteArray path = _folderName + '/' + ZARN_CRASH_PREFIX + QByteArray::number(timeMs) + '_' +
                                QByteArray::number(_processId) + ".txt";
        // Plain system calls: this may run while the process is going down.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        (void)writeAll(fd, text);
        (void)::fsync(fd);
        (void)::close(fd);
    } catch (...) {
        // Nothing is written.
    }
}
