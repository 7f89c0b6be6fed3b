// Crash markers and the crash reporter over a test application: real marker files in its
// temporary support folder, the real preferences file and outbox, the real analytics client
// delivering to the test back end's intake (or with delivery off), and the manual clock.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "app/app_context.h"
#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_crypto.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/stored_reports.h"
#include "support/test_app.h"
#include "telemetry/analytics.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace crash_markers_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Stored by start() as the install id; the insert id test computes its expected value from the
// same constant, so the two have to agree.
constexpr auto MARKER_INSTALL_ID = "install-crash-1";
// A session of another process, long ago.
constexpr auto OTHER_SESSION = "1735689000000_77";

// Qt pads base64url output unless told otherwise, and a marker may hold either form. "StateError"
// has 10 bytes, so it encodes to 16 characters ending in "==" with padding and to 14 without.
QString base64Url(const QString& text, bool padded = true) {
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!padded) {
        options |= QByteArray::OmitTrailingEquals;
    }
    return QString::fromLatin1(text.toUtf8().toBase64(options));
}

// The co_return is never reached, but it makes this a coroutine: the exception is kept in the task
// and surfaces through detached(). Without it the throw would leave the call itself, before
// detached() was entered. The message carries a home folder and a token so that the tests can
// check how both are masked.
QCoro::Task<void> loseInBackground() {
    throw std::runtime_error("lost /home/alice/app?token=abc");
    co_return;
}

// A real analytics client whose session-start reports can be held at a gate.
class GatedAnalytics final : public Analytics {
public:
    using Analytics::Analytics;
    // The strings are taken by value, so they live in the coroutine frame and stay valid while the
    // report waits at the gate. Session starts alone wait here; crash and drop events pass
    // straight to the base class.
    QCoro::Task<bool> trackWindowsSessionStartDirect(qint64 timeMs, QString sessionId, QString appVersion,
                                                     QString environment) override {
        // Read once when the call comes in. Clearing the flag later does not free a report that
        // already waits; completing the gate does.
        if (held) {
            co_await gate.ready();
        }
        // The qualified name calls the base version directly. A plain call would go through
        // virtual dispatch and end up in this override again.
        co_return co_await Analytics::trackWindowsSessionStartDirect(timeMs, sessionId, appVersion, environment);
    }
    bool held = false;
    SharedResult<void> gate;
};

// Each test gets a fixture of its own, and with it a fresh application and back end. The reporters
// are not built in SetUp: a test calls start() so that it can choose delivery and the install id,
// and can call it again for a second client.
class CrashMarkersTest : public testing::Test {
protected:
    TestApp app{TestApp::Backend::started};
    // Filled by the callback given to init(). It is declared before the client, so it is still
    // there while the client is destroyed.
    QStringList lines;
    // The three reporters are declared in order of dependence: the marker reporter refers to the
    // client, and the crash reporter refers to both. Members are destroyed in reverse order, so no
    // reference outlives its target.
    std::unique_ptr<GatedAnalytics> analytics;
    std::unique_ptr<NativeCrashMarkerReporter> markers;
    std::unique_ptr<CrashReporter> crashes;
    // Marker names end in a process id. Files with this one belong to the running test's own
    // session, while those ending in 77 stand for an earlier process.
    const qint64 pid = QCoreApplication::applicationPid();

    Preferences& preferences() { return app.context().preferences(); }

    void SetUp() override {
        ASSERT_FALSE(preferences().open());
        // write() does not create folders, so the folder has to be there before the first marker.
        // mkpath also succeeds when it already exists.
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    // Dependents go first: the crash reporter, then the marker reporter, then the client both of
    // them refer to. The back end is reset after all three are gone.
    void TearDown() override {
        crashes.reset();
        markers.reset();
        analytics.reset();
        app.backend()->clearRules();
    }

    // The reporters over a fresh analytics client; `delivery` false leaves the key empty.
    void start(bool delivery = true, bool installId = true) {
        // With `installId` false no id is stored, which lets a test queue an event before the id
        // is known and store the id later.
        if (installId) {
            ASSERT_TRUE(preferences().setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY),
                                                QString::fromLatin1(MARKER_INSTALL_ID)));
        }
        Analytics::Services services = app.analyticsServices();
        // The key is cleared in the services of this client. A later start() asks the application
        // for them again, so a test can go from delivery off to delivery on.
        if (!delivery) {
            services.settings.apiKey.clear();
        }
        analytics = std::make_unique<GatedAnalytics>(services);
        // The client is initialised before the reporters are built over it, because tracking calls
        // made before that are refused. The version has a build part, "+2082", so that the tests
        // can tell the full version from the shortened one.
        ASSERT_TRUE(runTask(analytics->init(QStringLiteral("2.0.0+2082"), [this](const QString& line) { lines << line; })));
        NativeCrashMarkerReporter::Services own = app.crashMarkerServices();
        // The application's own services are passed on field by field with one change: the client
        // is the gated one, so the session starts of a pass go through the gate. The values are
        // positional and must follow the order of the struct's fields.
        markers = std::make_unique<NativeCrashMarkerReporter>(NativeCrashMarkerReporter::Services{
            own.clock, *analytics, own.outbox, own.preferences, own.log, own.folder, own.processId});
        crashes = std::make_unique<CrashReporter>(CrashReporter::Services{app.clock(), app.context().outbox(), *analytics,
                                                                          *markers, app.context().print()});
    }
    // Keeps every delivery failing: what was queued stays in the queue.
    void holdDelivery() { app.backend()->analytics().scriptStatuses(QList<int>(200, 500)); }

    QString folder() { return app.context().crashMarkers().folder(); }
    QString path(const QString& name) { return QDir(folder()).filePath(name); }
    // The file is flushed and closed when `file` goes out of scope, so a pass started after this
    // call reads the whole text. An existing file of that name is replaced.
    void write(const QString& name, const QString& text) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // Id and time are separate arguments so that a test can pair a valid one with an invalid one,
    // such as "123_4" with 5, or a good id with time 0. The text does not say which kind of marker
    // it is; that is carried by the file name it is written under.
    QString sessionText(const QString& id, qint64 ms) {
        return QStringLiteral("schema=1\nsession_id=%1\noccurred_at_ms=%2\napp_version=1.9.0\ntelemetry_environment=production\n")
            .arg(id)
            .arg(ms);
    }
    // Sorted by name. The times in the names have 13 digits each, so within one prefix the order
    // by name is also the order by time, and first() is the oldest. A link to a missing file is
    // not listed with this filter.
    QStringList files() { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
    // Gives for example "1735689700000_4242" when the process id is 4242, the form that session
    // ids and marker names share.
    QString ownSessionId(qint64 ms) { return QString::number(ms) + u'_' + QString::number(pid); }

    // The defaults leave room for the handful of markers a test writes; tests of the limits pass
    // their own. The 30 seconds bound the wait for the task and are no part of the pass's budget.
    void pass(Micros budget = seconds(8), int most = 40) {
        ASSERT_TRUE(runTask(markers->reportPending(budget, most), seconds(30)));
    }
    // The diagnostic events in the queue, oldest first.
    std::vector<Json> diagnostics(const char* type) {
        std::vector<Json> found;
        // The matches are copied out, so the result keeps its state while the queue goes on
        // changing. To see later events a test has to call this again.
        for (const Json& event : analytics->queuedEvents()) {
            if (event["event_type"] == type) {
                found.push_back(event);
            }
        }
        return found;
    }
    // The diagnostic events the intake was sent, in order.
    std::vector<Json> delivered(const char* type) {
        std::vector<Json> found;
        for (const auto& request : app.backend()->analytics().requests()) {
            // The body is kept in a local because the inner loop runs over a part of it; a
            // temporary would be gone before the first event was read. An event that was sent in
            // two requests is found twice.
            const Json body = request.json();
            for (const Json& event : body["events"]) {
                if (event["event_type"] == type) {
                    found.push_back(event);
                }
            }
        }
        return found;
    }
    // The reports are read back from the preferences, so pending outbox work has to finish first.
    // EXPECT is used since an ASSERT cannot return from a function that has a result.
    QList<Json> outboxCrashes() {
        EXPECT_TRUE(runTask(app.context().outbox().idle()).has_value());
        return storedReports(preferences(), ClientReportOutbox::CRASHES_KEY);
    }
    // Waits for a delivery that is under way to end, so that the queue is at rest when it is read.
    // It does not wait for one to begin.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return !analytics->flushing(); }));
    }
    bool logged(const QString& text) const {
        // The begin and the end come from two calls, so logLines() has to give the same list both
        // times. The text may stand anywhere in a line.
        return std::any_of(app.logLines().cbegin(), app.logLines().cend(), [&](const QString& l) { return l.contains(text); });
    }
};

// ---- reading a marker --------------------------------------------------------------------------

TEST(NativeCrashMarkerTest, ParsingFollowsTheKeyTable) {
    // The three keys a marker cannot do without. Optional keys are appended to this text further
    // down.
    const QString head = QStringLiteral("schema=1\nsession_id=1735689600000_4242\noccurred_at_ms=1735689600000\n");
    struct Case {
        const char* name;
        QString text;
        bool valid;
    };
    // Each invalid case breaks one of the required keys and leaves the others good. In the case
    // with the extra line end, the session id is complete and the empty line after it has no "=",
    // so it is skipped and the marker stays valid.
    const Case cases[] = {
        {"schema 2", QStringLiteral("schema=2\nsession_id=1735689600000_4242\noccurred_at_ms=1\n"), false},
        {"short session id", QStringLiteral("schema=1\nsession_id=123_4\noccurred_at_ms=1\n"), false},
        {"time 0", QStringLiteral("schema=1\nsession_id=1735689600000_4242\noccurred_at_ms=0\n"), false},
        {"time not a number", QStringLiteral("schema=1\nsession_id=1735689600000_4242\noccurred_at_ms=12a\n"), false},
        {"session id with a line end", QStringLiteral("schema=1\nsession_id=1735689600000_4242\n\noccurred_at_ms=5\n"), true},
        {"no schema", QStringLiteral("session_id=1735689600000_4242\noccurred_at_ms=5\n"), false},
        {"minimal", head, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NativeCrashMarker::tryParse(c.text).has_value(), c.valid) << c.name;
    }

    // CR LF lines, a later key wins, lines without "=" or starting with it are ignored.
    const auto read = NativeCrashMarker::tryParse(QStringLiteral(
        "schema=1\r\nsession_id=1735689600000_4242\r\noccurred_at_ms=9\r\noccurred_at_ms=1735689600001\r\n=x\r\nnoise\r\n"
        "fatal=0\r\nmodule=a=b\r\n"));
    ASSERT_TRUE(read);
    // The first time in the text, 9, was replaced by the later line with the same key.
    EXPECT_EQ(read->occurredAtMs, 1735689600001);
    EXPECT_FALSE(read->fatal);
    // A line is split at its first "=", so the value itself may contain more of them.
    EXPECT_EQ(read->nativeModule, QStringLiteral("a=b"));
    // A marker without an environment is still valid and gets this fixed name instead of an empty
    // one.
    EXPECT_EQ(read->telemetryEnvironment, QStringLiteral("legacy_unknown"));
    // Without a `fatal` line a marker counts as fatal; it takes fatal=0, as above, to make it
    // non-fatal.
    EXPECT_TRUE(NativeCrashMarker::tryParse(head)->fatal);
    // The environment is trimmed and put in lower case: " Staging " becomes "staging".
    EXPECT_EQ(NativeCrashMarker::tryParse(head + QStringLiteral("telemetry_environment= Staging \n"))->telemetryEnvironment,
              QStringLiteral("staging"));

    // base64url with and without padding; invalid ones and invalid UTF-8 read as empty.
    const QString text = QStringLiteral("a?b>c \u00e9");
    // The text is 8 bytes long in UTF-8, as the accented letter takes two. Its padded form
    // therefore ends in one "=", which the second call leaves out; both must give the same text.
    EXPECT_EQ(NativeCrashMarker::_decode(base64Url(text)), text);
    EXPECT_EQ(NativeCrashMarker::_decode(base64Url(text, false)), text);
    // "*" is outside the alphabet, and the whole value is rejected. Skipping the character and
    // decoding the rest would give a wrong text instead of an empty one.
    EXPECT_EQ(NativeCrashMarker::_decode(QStringLiteral("a*b")), QString());
    EXPECT_EQ(NativeCrashMarker::_decode(QString::fromLatin1(QByteArray("?>?").toBase64())), QString());  // "Pz4/": not url
    // This input is correct base64url and decodes to the bytes ff fe. It is turned down one step
    // later, because these bytes are not valid UTF-8.
    EXPECT_EQ(NativeCrashMarker::_decode(QString::fromLatin1(QByteArray("\xff\xfe").toBase64(QByteArray::Base64UrlEncoding))),
              QString());
}

// The name is taken from the error type if there is one, otherwise from the code, and falls back
// to "native_exception" when both are empty.
TEST(NativeCrashMarkerTest, ExceptionNames) {
    NativeCrashMarker marker;
    EXPECT_EQ(marker.exceptionName(), QStringLiteral("native_exception"));
    // Codes are compared without regard to case, as the first one is written with a capital C. A
    // code without a known name, such as a signal name or 0x1234, is returned as it stands.
    const std::pair<const char*, const char*> codes[] = {
        {"0xC0000005", "access_violation"},     {"0xc00000fd", "stack_overflow"},     {"0xc000001d", "illegal_instruction"},
        {"0xc0000094", "integer_divide_by_zero"}, {"0xc0000374", "heap_corruption"}, {"0xc0000409", "stack_buffer_overrun"},
        {"0xc0000017", "out_of_memory"},        {"0xe06d7363", "unhandled_cpp_exception"}, {"SIGSEGV", "SIGSEGV"},
        {"0x1234", "0x1234"},
    };
    for (const auto& [code, name] : codes) {
        marker.exceptionCode = QString::fromLatin1(code);
        EXPECT_EQ(marker.exceptionName(), QString::fromLatin1(name)) << code;
    }
    // The code from the last round, 0x1234, is still set here, so this shows that the error type
    // goes before the code.
    marker.errorType = QStringLiteral("StateError");
    EXPECT_EQ(marker.exceptionName(), QStringLiteral("StateError"));
}

// ---- a pass ------------------------------------------------------------------------------------

TEST_F(CrashMarkersTest, TheOwnSessionGoesFirstAndANativeCrashIsReportedWithItsModule) {
    start();
    holdDelivery();
    // This session began 200 seconds after the crash, so sorting by time would put the crash
    // first. The checks below therefore show that the own session is moved ahead on purpose.
    const QString own = ownSessionId(1735689700000);
    write(QStringLiteral("windows_native_crash_v1_1735689500000_77.txt"),
          QStringLiteral("schema=1\nsession_id=%1\noccurred_at_ms=1735689500000\napp_version=1.4.2+2082\n"
                         "exception_code=0xc0000005\nmodule=foo.dll\nmodule_offset=0x1a2b\nhas_minidump=1\n")
              .arg(QString::fromLatin1(OTHER_SESSION)));
    // The dump has the same base name as its marker, which is how the two are matched. Its 10
    // bytes come back below as the minidump size.
    write(QStringLiteral("windows_native_crash_v1_1735689500000_77.dmp"), QStringLiteral("dump bytes"));
    write(QStringLiteral("windows_native_session_v1_%1.txt").arg(own), sessionText(own, 1735689700000));
    pass();
    settle();

    // Both text markers are deleted once they are reported, while the dump they point to is kept.
    EXPECT_EQ(files(), QStringList{QStringLiteral("windows_native_crash_v1_1735689500000_77.dmp")});
    EXPECT_EQ(markers->currentSessionId(), own);
    const std::vector<Json> sessions = diagnostics("windows_session_start_direct_v1");
    const std::vector<Json> crashed = diagnostics("windows_crash_direct_v1");
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(crashed.size(), 1u);
    // The session start was queued before the crash.
    EXPECT_LT(std::find(analytics->queuedEvents().begin(), analytics->queuedEvents().end(), sessions[0]),
              std::find(analytics->queuedEvents().begin(), analytics->queuedEvents().end(), crashed[0]));
    // Session starts and crashes carry opposite roles, denominator and numerator, so a crash rate
    // can be formed from the two kinds of event.
    EXPECT_EQ(sessions[0]["event_properties"]["event_role"], "denominator");
    EXPECT_EQ(sessions[0]["event_properties"]["session_id"], own.toStdString());

    const Json props = crashed[0]["event_properties"];
    // Put together from three lines of the marker: exception_code, module and module_offset.
    EXPECT_EQ(props["reason"], "0xc0000005 at foo.dll+0x1a2b");
    EXPECT_EQ(props["error_type"], "access_violation");
    EXPECT_EQ(props["crash_kind"], "native_seh");
    EXPECT_EQ(props["event_role"], "numerator");
    EXPECT_EQ(props["native_module"], "foo.dll");
    EXPECT_EQ(props["minidump_name"], "windows_native_crash_v1_1735689500000_77.dmp");
    EXPECT_EQ(props["minidump_size_bytes"], 10);
    // The crash is booked under the version that crashed, 1.4.2+2082, and not under the running
    // 2.0.0+2082. The full version stays in the properties; the event's own version, checked next,
    // loses the part from "+" on.
    EXPECT_EQ(props["source_app_version"], "1.4.2+2082");
    EXPECT_EQ(crashed[0]["app_version"], "1.4.2");

    const QList<Json> reports = outboxCrashes();
    // The crash goes two ways, as an event and as an outbox report. The session start is an event
    // alone, so one report is all there is.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0]["kind"], "crash");
    EXPECT_EQ(reports[0]["name"], "access_violation");
    // A native marker has no stack text, so the module and the offset take its place.
    EXPECT_EQ(reports[0]["stack"], "foo.dll+0x1a2b");
    // The time is that of the crash, not that of the pass that found it.
    EXPECT_EQ(reports[0]["occurred_at_ms"], 1735689500000);
}

TEST_F(CrashMarkersTest, RuntimeMarkersGiveTheirOutboxKindAndInvalidOnesAreDeleted) {
    start();
    holdDelivery();
    // Builds the text with the same function that the reporter's own markers follow, so the test
    // does not repeat the format. Both markers are fatal and differ in their kind alone, which has
    // to decide the outbox kind.
    const auto runtime = [&](const char* kind, qint64 ms) {
        write(QStringLiteral("windows_zarn_crash_v1_%1_77.txt").arg(ms),
              QString::fromUtf8(NativeCrashMarker::runtimeText(QString::fromLatin1(OTHER_SESSION), ms, QStringLiteral("1.9.0"),
                                                               QString::fromLatin1(kind), true, QStringLiteral("StateError"),
                                                               QStringLiteral("bad"), QString())));
    };
    runtime("init_failed", 1735689500001);
    runtime("uncaught_async", 1735689500002);
    // Three files that can be read but are not valid, each for another reason: the schema, a
    // session id that is too short, and time 0. No later pass could make sense of them, so they
    // are deleted without a report.
    write(QStringLiteral("windows_zarn_crash_v1_1735689500003_77.txt"), QStringLiteral("schema=2\n"));
    write(QStringLiteral("windows_native_session_v1_1735689500004_77.txt"), sessionText(QStringLiteral("123_4"), 5));
    write(QStringLiteral("windows_native_crash_v1_1735689500005_77.txt"), sessionText(QString::fromLatin1(OTHER_SESSION), 0));
    // Unreadable (a link to nothing, as a file the runner is still creating): it stays.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("missing")), path(QStringLiteral("windows_zarn_crash_v1_1735689500006_77.txt"))));
    pass();
    settle();

    // QDir::System is needed because Qt lists a link to a missing file under that filter. With
    // QDir::Files alone the list would be empty whether the link was still there or not.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::System), QStringList{QStringLiteral("windows_zarn_crash_v1_1735689500006_77.txt")});
    const QList<Json> reports = outboxCrashes();
    ASSERT_EQ(reports.size(), 2);
    // init_failed keeps its name in the outbox, while uncaught_async is stored as "fatal".
    EXPECT_EQ(reports[0]["kind"], "init_failed");
    EXPECT_EQ(reports[1]["kind"], "fatal");
    EXPECT_EQ(reports[1]["name"], "StateError");
    // The session marker with the short id was deleted without being counted as a session start.
    EXPECT_TRUE(diagnostics("windows_session_start_direct_v1").empty());
}

TEST_F(CrashMarkersTest, WithDeliveryOffTheFirstReportStopsThePassAndTheFileStays) {
    start(false);
    const QString own = ownSessionId(1735689700000);
    write(QStringLiteral("windows_native_session_v1_%1.txt").arg(own), sessionText(own, 1735689700000));
    write(QStringLiteral("windows_native_crash_v1_1735689500000_77.txt"), sessionText(QString::fromLatin1(OTHER_SESSION), 1735689500000));
    pass();
    // Deleting a file is tied to its report being accepted. Nothing was accepted here, so both
    // files wait for a pass that can deliver.
    EXPECT_EQ(files().size(), 2);
    EXPECT_TRUE(analytics->queuedEvents().empty());
    // A report in here would mean that the pass had gone on to the crash marker after the session
    // start was refused.
    EXPECT_TRUE(outboxCrashes().isEmpty());
}

TEST_F(CrashMarkersTest, AStartUpPassTakesAtMostItsShareAndTheRestWaitsForTheNext) {
    start();
    holdDelivery();
    for (int i = 0; i < 10; ++i) {
        // The number is padded to two digits, which gives 1735689000000 to 1735689000009. File
        // name and marker text agree on the time, and the name order is the time order.
        write(QStringLiteral("windows_native_session_v1_17356890000%1_77.txt").arg(i, 2, 10, QLatin1Char('0')),
              sessionText(QStringLiteral("17356890000%1_77").arg(i, 2, 10, QLatin1Char('0')), 1735689000000 + i));
    }
    pass(milliseconds(300), 4);
    // Four of the ten were taken, the oldest first: 00 to 03 are gone and 04 is now the first.
    EXPECT_EQ(files().size(), 6);
    EXPECT_EQ(files().first(), QStringLiteral("windows_native_session_v1_1735689000004_77.txt"));
    pass(seconds(8), 40);
    EXPECT_TRUE(files().isEmpty());
    // Four from the first pass and six from the second: none was lost or counted twice at the
    // border between the two.
    EXPECT_EQ(diagnostics("windows_session_start_direct_v1").size(), 10u);
}

TEST_F(CrashMarkersTest, AHardDeadlineReleasesTheCallerWhileThePassGoesOn) {
    start();
    holdDelivery();
    const QString own = ownSessionId(1735689700000);
    write(QStringLiteral("windows_native_session_v1_%1.txt").arg(own), sessionText(own, 1735689700000));
    // Has to be set before the pass begins, since the flag is read when the session start report
    // is called.
    analytics->held = true;
    // The third argument is the hard deadline for the caller. It is launched, not awaited, because
    // the test must move the clock while the pass hangs.
    auto running = launchTask(markers->reportPending(milliseconds(300), 4, milliseconds(400)));
    // Makes sure that the pass is really under way; otherwise the second call below might become
    // the first pass itself.
    ASSERT_TRUE(waitUntil([&] { return markers->running(); }));
    // A second pass asked meanwhile returns at once.
    ASSERT_TRUE(runTask(markers->reportPending(seconds(8), 40)).has_value());
    // The second caller was sent away, but the first is still waiting: its deadline has not come,
    // as the clock has not moved yet.
    EXPECT_FALSE(running.finished());

    // Moves the manual clock exactly to the deadline, so reaching it is enough to release the
    // caller.
    app.clock().advance(milliseconds(400));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_TRUE(logged(QStringLiteral("[crash-marker] hard deadline 400ms hit, caller released; pass continues in background")));
    EXPECT_TRUE(markers->running());
    // The report is still open at the gate, so its marker has to stay. If the process ended now,
    // the next start would find it again.
    EXPECT_EQ(files().size(), 1);

    // Lets the held report finish. The pass then completes without its caller and deletes the
    // marker, just as it would have in time.
    analytics->gate.complete();
    ASSERT_TRUE(waitUntil([&] { return !markers->running(); }));
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(CrashMarkersTest, TheCapsDropTheOldestMarkersAndReportTheDrops) {
    start(false);
    // Three more than the 200 that are kept. The number is padded to five digits, so the times run
    // from 1735689000000 to 1735689000202.
    for (int i = 0; i < 203; ++i) {
        const QString id = QStringLiteral("17356890%1_77").arg(i, 5, 10, QLatin1Char('0'));
        write(QStringLiteral("windows_native_session_v1_%1.txt").arg(id), sessionText(id, 1735689000000 + i));
    }
    // Delivery off: the summary stays and grows.
    pass(Micros{0});
    // The cap works even with a budget of zero and with delivery off. The three oldest, 000 to
    // 002, are dropped and 003 becomes the first.
    EXPECT_EQ(files().size(), 200);
    EXPECT_EQ(files().first(), QStringLiteral("windows_native_session_v1_1735689000003_77.txt"));
    EXPECT_TRUE(logged(QStringLiteral("[crash-marker] retention cap hit: dropped 3 session / 0 crash marker(s)")));
    // The summary is kept in the preferences, so that the count outlives the process that dropped
    // the files. The two times are those of the oldest and the newest dropped marker.
    EXPECT_EQ(preferences().getString(QString::fromLatin1(NativeCrashMarkerReporter::DROP_SUMMARY_KEY)),
              QStringLiteral(R"({"sessions":3,"crashes":0,"oldest_ms":1735689000000,"newest_ms":1735689000002})"));

    // Delivery on: one drop event is queued and the summary goes.
    crashes.reset();
    // start() replaces the client first, which would destroy the old one while the old reporters
    // still refer to it. They have to be gone before that.
    markers.reset();
    analytics.reset();
    start();
    holdDelivery();
    // The folder still holds 200 files, so two newer ones push out the two oldest, 003 and 004.
    for (int i = 0; i < 2; ++i) {
        const QString id = QStringLiteral("17356891%1_77").arg(i, 5, 10, QLatin1Char('0'));
        write(QStringLiteral("windows_native_session_v1_%1.txt").arg(id), sessionText(id, 1735689100000 + i));
    }
    pass(Micros{0});
    EXPECT_FALSE(preferences().getString(QString::fromLatin1(NativeCrashMarkerReporter::DROP_SUMMARY_KEY)).has_value());
    const std::vector<Json> drops = diagnostics("windows_marker_drop_direct_v1");
    ASSERT_EQ(drops.size(), 1u);
    const Json props = drops[0]["event_properties"];
    // The 3 from the stored summary and the 2 from this pass, sent as one event. The time range is
    // joined as well: the oldest is still 000 from the first pass, and the newest is 004 from the
    // second.
    EXPECT_EQ(props["dropped_session_markers"], 5);
    EXPECT_EQ(props["dropped_crash_markers"], 0);
    EXPECT_EQ(props["oldest_dropped_ms"], 1735689000000);
    EXPECT_EQ(props["newest_dropped_ms"], 1735689000004);
    EXPECT_EQ(props["event_role"], "diagnostic_only");
}

TEST_F(CrashMarkersTest, OnlyTheThreeNewestMinidumpsOfTheLastThirtyDaysStay) {
    start(false);
    // Ages are counted back from the application's manual clock, not from the system's time, so
    // the result does not depend on the day the test is run.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(app.clock().nowMs(), Qt::UTC);
    // The names run against the ages: the dump with the highest number is five days old, while
    // number 1 is one day old. By name the last three would stay, by modification time numbers 1,
    // 2 and 3 do, so the two rules can be told apart.
    const int ageDays[] = {40, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("windows_native_crash_v1_173568900000%1_77.dmp").arg(i);
        write(name, QStringLiteral("dump"));
        QFile file(path(name));
        // setFileTime needs an open file. ReadWrite keeps the content, and the time is set after
        // the writing, which would otherwise change it again.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addDays(-ageDays[i]), QFileDevice::FileModificationTime));
    }
    // Delivery is off, so clearing out old dumps does not depend on any report being accepted.
    pass();
    EXPECT_EQ(files(), (QStringList{QStringLiteral("windows_native_crash_v1_1735689000001_77.dmp"),
                                    QStringLiteral("windows_native_crash_v1_1735689000002_77.dmp"),
                                    QStringLiteral("windows_native_crash_v1_1735689000003_77.dmp")}));
}

// ---- the runtime marker ------------------------------------------------------------------------

TEST_F(CrashMarkersTest, ARuntimeMarkerHasItsLinesInOrderAndTakesTheSessionOfThisProcess) {
    start(false);
    // No session marker of this process: the time and the process id.
    markers->recordZarnFailure(true, QStringLiteral("uncaught_async"), QStringLiteral("StateError"), 1735689800000,
                               QStringLiteral("at /home/alice/x?token=abc"), QStringLiteral("#0 main"));
    // Opened right after the call with no waiting: the marker is on disk when recordZarnFailure
    // returns, so it is there even if the process ends next.
    QFile first(path(QStringLiteral("windows_zarn_crash_v1_1735689800000_%1.txt").arg(pid)));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // Compared as one text, which fixes the order of the lines too. With no session marker the
    // version stays empty and the id is made from the failure's time and the process id. The
    // reason is masked before it is encoded, so the file does not hold the user name or the token
    // even in encoded form.
    EXPECT_EQ(QString::fromUtf8(first.readAll()),
              QStringLiteral("schema=1\nsession_id=1735689800000_%1\noccurred_at_ms=1735689800000\napp_version=\n"
                             "telemetry_environment=production\nzarn_kind=uncaught_async\nfatal=1\nerror_type_b64=%2\n"
                             "reason_b64=%3\nstack_b64=%4\n")
                  .arg(QString::number(pid), base64Url(QStringLiteral("StateError")),
                       base64Url(QStringLiteral("at /home/<user>/x?token=<redacted>")), base64Url(QStringLiteral("#0 main"))));

    // The newest session marker of this process gives its id and version.
    write(QStringLiteral("windows_native_session_v1_%1.txt").arg(ownSessionId(1735689600000)),
          sessionText(ownSessionId(1735689600000), 1735689600000));
    // The second and newer of two markers with this process id. Both match, so the later time has
    // to decide.
    write(QStringLiteral("windows_native_session_v1_%1.txt").arg(ownSessionId(1735689700000)),
          sessionText(ownSessionId(1735689700000), 1735689700000));
    markers->recordZarnFailure(false, QStringLiteral("plimmer_framework_error"), QStringLiteral("QQmlError"), 1735689900000,
                               QStringLiteral("x"), std::nullopt);
    // If the file cannot be opened the lambda gives an empty text, which has no schema line and
    // does not parse, so the next check fails.
    const auto read = NativeCrashMarker::tryParse(QString::fromUtf8([&] {
        QFile second(path(QStringLiteral("windows_zarn_crash_v1_1735689900000_%1.txt").arg(pid)));
        return second.open(QIODevice::ReadOnly) ? second.readAll() : QByteArray();
    }()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sessionId, ownSessionId(1735689700000));
    EXPECT_EQ(read->appVersion, QStringLiteral("1.9.0"));
    EXPECT_FALSE(read->fatal);
    // A missing stack and an empty one cannot be told apart after reading; both come back as an
    // empty string.
    EXPECT_EQ(read->stack, QString());
}

// ---- the crash reporter ------------------------------------------------------------------------

TEST_F(CrashMarkersTest, FrameworkErrorsAreRecordedUnlessSilentAndLeaveAMarkerOnlyWhenTheIntakeDidNotTakeThem) {
    // `markers` and `events` are the counts expected after one error. The marker is the fallback
    // for the event: with delivery off there is one marker and no event, with delivery on it is
    // the other way round, and a silent error leaves neither.
    struct Case {
        const char* name;
        bool delivery;
        bool silent;
        int markers;
        int events;
    };
    const Case cases[] = {
        {"delivery off", false, false, 1, 0},
        {"delivery on", true, false, 0, 1},
        {"silent", true, true, 0, 0},
    };
    for (const Case& c : cases) {
        // Removes the stored queue before the next client loads it, so the events of one round are
        // not counted in the next. The result does not matter, hence `|| true`.
        ASSERT_TRUE(preferences().remove(QString::fromLatin1(Analytics::QUEUE_KEY)) || true);
        start(c.delivery);
        holdDelivery();
        QStringList handed;
        // The additional handler is called in all three cases, the silent one included, and gets
        // the text as it was raised, without masking.
        crashes->installHandlers([&](const QString& error, const QString&) { handed << error; });
        crashes->reportUiError(QStringLiteral("Type error at /home/alice/Main.qml"), QStringLiteral("#0 Main.qml:3"), c.silent);
        ASSERT_TRUE(runTask(app.context().outbox().idle()).has_value());
        ASSERT_TRUE(waitUntil([&] { return int(files().size()) == c.markers; })) << c.name;
        EXPECT_EQ(handed, QStringList{QStringLiteral("Type error at /home/alice/Main.qml")}) << c.name;
        EXPECT_EQ(int(diagnostics("windows_plimmer_error_direct_v1").size()), c.events) << c.name;
        for (const QString& name : files()) {
            QFile file(path(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // An error in the interface does not end the application, so its marker must not count
            // as fatal.
            EXPECT_TRUE(NativeCrashMarker::tryParse(QString::fromUtf8(file.readAll()))->fatal == false) << c.name;
            QFile::remove(path(name));
        }
        // Taken down before the next round calls start(), which would otherwise replace the client
        // under reporters that still use it.
        crashes.reset();
        markers.reset();
        analytics.reset();
    }
}

TEST_F(CrashMarkersTest, QtCriticalMessagesAreFrameworkErrorsAndGoOnToTheHandlerBefore) {
    start();
    holdDelivery();
    QStringList handed;
    crashes->installHandlers([&](const QString& error, const QString&) { handed << error; });
    // Goes through Qt's message handler, which installHandlers() has replaced. The warning after
    // it passes the same handler but must be neither recorded nor handed on to the callback.
    qCritical("the scene graph lost its context");
    qWarning("only a warning");
    ASSERT_TRUE(waitUntil([&] { return diagnostics("windows_plimmer_error_direct_v1").size() == 1; }));
    const Json props = diagnostics("windows_plimmer_error_direct_v1")[0]["event_properties"];
    // A Qt message has no exception type, so the name of the message type stands in for it.
    EXPECT_EQ(props["error_type"], "QtCriticalMsg");
    EXPECT_EQ(props["reason"], "the scene graph lost its context");
    EXPECT_EQ(handed, QStringList{QStringLiteral("the scene graph lost its context")});
    // Put back when the reporter goes: a later critical message reaches nobody's queue.
    crashes.reset();
    qCritical("after the reporter");
    EXPECT_EQ(diagnostics("windows_plimmer_error_direct_v1").size(), 1u);
}

TEST_F(CrashMarkersTest, AnUncaughtAsyncErrorLeavesAMarkerAnEventAndACleanedFatalReport) {
    start();
    holdDelivery();
    crashes->installHandlers();
    // Twice: nothing is chained twice.
    crashes->installHandlers();
    // No one awaits this task, so its exception ends up with the handler for detached tasks that
    // the reporter has set. Had the second installHandlers() chained the first, the error would be
    // recorded twice.
    detached(loseInBackground());
    ASSERT_TRUE(waitUntil([&] { return files().size() == 1; }));
    QFile file(path(files().first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto marker = NativeCrashMarker::tryParse(QString::fromUtf8(file.readAll()));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->zarnKind, QStringLiteral("uncaught_async"));
    EXPECT_TRUE(marker->fatal);
    // Marker and outbox report are checked separately for the masked text, since each is stored in
    // a place of its own.
    EXPECT_EQ(marker->reason, QStringLiteral("lost /home/<user>/app?token=<redacted>"));

    ASSERT_TRUE(waitUntil([&] { return diagnostics("windows_crash_direct_v1").size() == 1; }));
    const QList<Json> reports = outboxCrashes();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0]["kind"], "fatal");
    EXPECT_EQ(reports[0]["name"], "std::runtime_error");
    EXPECT_EQ(reports[0]["reason"], "lost /home/<user>/app?token=<redacted>");
}

TEST_F(CrashMarkersTest, HandlersAreChainedOnceAndTheirFailuresSwallowed) {
    start();
    holdDelivery();
    int previousCalls = 0;
    // Set before installHandlers(), so the reporter finds it and has to call it as the earlier
    // handler. It throws, to show that this does not keep the error from being recorded.
    setDetachedExceptionHandler([&previousCalls](std::exception_ptr) {
        ++previousCalls;
        throw std::runtime_error("the previous handler fails");
    });
    crashes->installHandlers([](const QString&, const QString&) { throw std::runtime_error("the additional handler fails"); });
    // This second call changes nothing: the earlier handler is still called once, and the failing
    // callback is not replaced.
    crashes->installHandlers([](const QString&, const QString&) {});
    detached(loseInBackground());
    // Checked without waiting, because the coroutine throws before it suspends and the handlers
    // run inside detached().
    EXPECT_EQ(previousCalls, 1);
    EXPECT_NO_THROW(crashes->reportUiError(QStringLiteral("Type error"), QString()));
    // Recorded all the same.
    ASSERT_TRUE(waitUntil([&] {
        return diagnostics("windows_crash_direct_v1").size() == 1 && diagnostics("windows_plimmer_error_direct_v1").size() == 1;
    }));
    // The reporter goes first and the handler is cleared after it, so an earlier handler that the
    // reporter may put back is removed too. That handler refers to a local variable of this test
    // and must not outlive it.
    crashes.reset();
    setDetachedExceptionHandler({});
}

TEST_F(CrashMarkersTest, AnInitFailureIsRecordedAsInitFailed) {
    start();
    holdDelivery();
    // The task is awaited, so marker, event and outbox report are all in place when it returns and
    // need no further waiting.
    ASSERT_TRUE(runTask(crashes->recordInitFailure(QStringLiteral("Local data is damaged."), QStringLiteral("GlobalState::InitError"),
                                                   QStringLiteral("#0 GlobalState::initData"))));
    const QList<Json> reports = outboxCrashes();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0]["kind"], "init_failed");
    // Unlike a framework error, an init failure leaves its marker even though the event was
    // queued.
    ASSERT_EQ(files().size(), 1);
    EXPECT_TRUE(files().first().startsWith(QStringLiteral("windows_zarn_crash_v1_")));
    ASSERT_EQ(diagnostics("windows_crash_direct_v1").size(), 1u);
    EXPECT_EQ(diagnostics("windows_crash_direct_v1")[0]["event_properties"]["crash_kind"], "init_failed");
}

// ---- the Linux runner and the handlers, in a process that crashes ------------------------------

struct ProbeRun {
    // The first two lines the child prints are its marker folder and its preferences file.
    QString folder;
    QString preferences;
    int exitCode = 0;
    QProcess::ExitStatus status = QProcess::NormalExit;
};

// Runs the crash in a child process, because a fatal signal would end the test program as well.
// The child gets its own home folder and leaves its files there for the caller to read.
ProbeRun runCrashProbe(const QString& home, const QString& mode) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the child start on a machine without a display. The rest of the environment is
    // inherited.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // The path is taken from the test program's own folder, so the probe has to be built into the
    // "support" folder beside it.
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/support/vemra_crash_probe"), {home, mode});
    EXPECT_TRUE(child.waitForFinished(60000)) << mode.toStdString();
    const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
    // value() gives an empty string when the child printed fewer lines, so a child that died early
    // leads to failed checks and not to an index out of range. The exit code means something only
    // when the status is NormalExit.
    return {out.value(0), out.value(1), child.exitCode(), child.exitStatus()};
}

// A file that cannot be read gives an empty text, which tryParse() then turns down.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST_F(CrashMarkersTest, ACrashedProcessLeavesMarkersThatTheNextPassReportsOnceWithItsSession) {
    QTemporaryDir home;
    QStringList sessions;
    for (const char* mode : {"segv", "async", "terminate"}) {
        // The home folder is emptied for each mode, so the counts of files below belong to one
        // process alone.
        QDir(home.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home.path()));
        const ProbeRun run = runCrashProbe(home.path(), QString::fromLatin1(mode));
        QDir crashFolder(run.folder);
        const QStringList sessionFiles = crashFolder.entryList({QStringLiteral("windows_native_session_v1_*.txt")}, QDir::Files);
        ASSERT_EQ(sessionFiles.size(), 1) << mode;
        const auto session = NativeCrashMarker::tryParse(readText(crashFolder.filePath(sessionFiles[0])));
        ASSERT_TRUE(session) << mode;
        sessions << session->sessionId;
        const QStringList native = crashFolder.entryList({QStringLiteral("windows_native_crash_v1_*.txt")}, QDir::Files);
        const QStringList runtime = crashFolder.entryList({QStringLiteral("windows_zarn_crash_v1_*.txt")}, QDir::Files);
        // A real signal is caught below the level of C++ exceptions: it gives a native marker with
        // the signal's name as the code, and no runtime marker. The other two modes end in an
        // uncaught exception and give the opposite.
        if (QLatin1String(mode) == QLatin1String("segv")) {
            EXPECT_EQ(run.status, QProcess::CrashExit);
            ASSERT_EQ(native.size(), 1);
            EXPECT_TRUE(runtime.isEmpty());
            const auto marker = NativeCrashMarker::tryParse(readText(crashFolder.filePath(native[0])));
            ASSERT_TRUE(marker);
            EXPECT_EQ(marker->exceptionCode, QStringLiteral("SIGSEGV"));
            EXPECT_EQ(marker->sessionId, session->sessionId);
        } else {
            ASSERT_EQ(runtime.size(), 1) << mode;
            const auto marker = NativeCrashMarker::tryParse(readText(crashFolder.filePath(runtime[0])));
            ASSERT_TRUE(marker) << mode;
            EXPECT_EQ(marker->zarnKind, QStringLiteral("uncaught_async")) << mode;
            EXPECT_TRUE(marker->fatal) << mode;
            EXPECT_EQ(marker->sessionId, session->sessionId) << mode;
        }
        if (QLatin1String(mode) == QLatin1String("async")) {
            EXPECT_EQ(run.exitCode, 3);
            // With exceptions turned off, a damaged file gives a discarded value instead of a
            // throw. It contains no key, so the next check fails and prints what was read.
            const Json stored = Json::parse(readText(run.preferences).toStdString(), nullptr, false);
            const std::string key = std::string(Preferences::KEY_PREFIX) + ClientReportOutbox::CRASHES_KEY;
            ASSERT_TRUE(stored.contains(key)) << stored.dump();
            // The stored value is a string that holds JSON itself, so it has to be parsed a second
            // time.
            const Json reports = Json::parse(stored[key].get<std::string>());
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0]["kind"], "fatal");
            EXPECT_EQ(reports[0]["reason"], "store lost at /home/<user>/app?token=<redacted>");
        }
        if (QLatin1String(mode) == QLatin1String("terminate")) {
            // The abort that ends it is the same crash: the runner leaves no marker of its own.
            EXPECT_EQ(run.status, QProcess::CrashExit);
            EXPECT_TRUE(native.isEmpty());
        }
        for (const QString& name : crashFolder.entryList(QDir::Files)) {
            // Gathers the files of all three processes in this application's folder. QFile::copy
            // does not overwrite, so two runs with the same file name would make this fail.
            ASSERT_TRUE(QFile::copy(crashFolder.filePath(name), path(name)));
        }
    }

    start();
    holdDelivery();
    pass();
    EXPECT_TRUE(files().isEmpty());
    const std::vector<Json> started = diagnostics("windows_session_start_direct_v1");
    const std::vector<Json> crashed = diagnostics("windows_crash_direct_v1");
    ASSERT_EQ(started.size(), 3u);
    ASSERT_EQ(crashed.size(), 3u);
    QStringList crashSessions;
    for (const Json& event : crashed) {
        crashSessions << QString::fromStdString(event["event_properties"]["session_id"].get<std::string>());
    }
    // Native markers first (path order), then the runtime ones.
    EXPECT_EQ(crashSessions, (QStringList{sessions[0], sessions[1], sessions[2]}));
    // Nothing is reported twice.
    pass();
    EXPECT_EQ(diagnostics("windows_crash_direct_v1").size(), 3u);
}

// ---- diagnostic events -------------------------------------------------------------------------

TEST_F(CrashMarkersTest, ALiveCrashAndItsMarkerMakeOneEventWithOneInsertId) {
    // Queued before the install id is known: stored without an insert id.
    start(true, false);
    // A run that ends without a result counts as refused, so it cannot pass for an accepted event.
    const auto crash = [&] {
        return runTask(analytics->trackWindowsCrashDirect(true, QStringLiteral("uncaught_async"), QStringLiteral("StateError"),
                                                          1735689800000, QStringLiteral("bad"), ownSessionId(1735689700000),
                                                          QStringLiteral("#0 main")))
            .value_or(false);
    };
    EXPECT_TRUE(crash());
    // The second call reports success too, although nothing is added: an event with the same
    // diagnostic key is already in the queue.
    EXPECT_TRUE(crash());
    ASSERT_EQ(diagnostics("windows_crash_direct_v1").size(), 1u);
    EXPECT_EQ(diagnostics("windows_crash_direct_v1")[0]["insert_id"], "");

    // Stored after the event was queued, so the insert id has to be filled in later, when the
    // event is sent.
    ASSERT_TRUE(preferences().setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY), QString::fromLatin1(MARKER_INSTALL_ID)));
    app.clock().advance(Analytics::FLUSH_INTERVAL);
    ASSERT_TRUE(waitUntil([&] { return delivered("windows_crash_direct_v1").size() == 1; }));
    settle();
    // The queue was empty: the event goes out at once.
    EXPECT_TRUE(crash());
    ASSERT_TRUE(waitUntil([&] { return delivered("windows_crash_direct_v1").size() == 2; })) << lines.join(u'\n').toStdString();
    const std::vector<Json> sent = delivered("windows_crash_direct_v1");
    // The first id was filled in on delivery, while the install id was already known when the
    // second event was made. Both ways must lead to the same id, since that is how the intake can
    // tell that they are one crash.
    EXPECT_EQ(sent[0]["insert_id"], sent[1]["insert_id"]);
    const QString stackHead = QStringLiteral("#0 main");
    // The hash of kind, error type and the head of the stack joined by "|", here
    // "uncaught_async|StateError|#0 main".
    const QString signature =
        GatewayCrypto::sha256Hex((QStringLiteral("uncaught_async|StateError|") + stackHead).toUtf8());
    // Session id, kind, time and signature, joined by "|". A marker keeps all of these, so a crash
    // read from its file leads to the same key as the live one.
    const QString key = ownSessionId(1735689700000) + QStringLiteral("|uncaught_async|1735689800000|") + signature;
    EXPECT_EQ(sent[0]["insert_id"], Analytics::windowsDiagnosticEventIdFor(QStringLiteral("windows_crash_direct_v1"),
                                                                          QString::fromLatin1(MARKER_INSTALL_ID), key)
                                        .toStdString());
    // The queue keeps this key to recognise repeats; it is taken out before the event is sent.
    EXPECT_FALSE(sent[0].contains("_windows_diagnostic_key"));
    const Json props = sent[0]["event_properties"];
    std::vector<std::string> keys;
    for (auto it = props.begin(); it != props.end(); ++it) {
        keys.push_back(it.key());
    }
    // Compares the complete list, so a property that is added, missing or moved makes this fail.
    // The order is the one in which the properties were inserted, not the alphabetical one.
    EXPECT_EQ(keys, (std::vector<std::string>{"build_code", "source_app_version", "occurred_at_ms", "delivery_source",
                                              "identity_scope", "schema_version", "crash_kind", "error_type", "signature",
                                              "fatal", "session_id", "reason", "stack_head", "metric_scope", "event_role",
                                              "telemetry_environment", "is_test_event"}));
    EXPECT_EQ(sent[0]["app_version"], "2.0.0");
    EXPECT_EQ(props["source_app_version"], "2.0.0+2082");
}

TEST_F(CrashMarkersTest, VersionsSessionIdsAndDeliveryOff) {
    EXPECT_EQ(Analytics::_canonicalWindowsDiagnosticVersion(QStringLiteral(" 1.4.2+2082 "), QStringLiteral("9")),
              QStringLiteral("1.4.2"));
    // Cutting at "+" would leave nothing here, so the version is kept whole.
    EXPECT_EQ(Analytics::_canonicalWindowsDiagnosticVersion(QStringLiteral("+x"), QStringLiteral("9")), QStringLiteral("+x"));
    // A blank version gives way to the fallback, which is shortened by the same rule.
    EXPECT_EQ(Analytics::_canonicalWindowsDiagnosticVersion(QStringLiteral(" "), QStringLiteral("3.0+1")), QStringLiteral("3.0"));

    start();
    holdDelivery();
    // Not fatal, so it becomes an interface error event and not a crash event. The session id is
    // empty and the version is the one that cannot be shortened.
    EXPECT_TRUE(runTask(analytics->trackWindowsCrashDirect(false, QStringLiteral("plimmer_framework_error"), QStringLiteral("E"), 5,
                                                           QString(), QString(), std::nullopt,
                                                           {.appVersion = QStringLiteral("+x")}))
                    .value_or(false));
    const Json event = diagnostics("windows_plimmer_error_direct_v1").at(0);
    // The part for the session is empty, so the key begins with the separator. The time follows
    // the kind, here 5.
    EXPECT_TRUE(event["_windows_diagnostic_key"].get<std::string>().starts_with("|plimmer_framework_error|5|"));
    EXPECT_FALSE(event["event_properties"].contains("session_id"));
    // The version given and the one in the event are the same, "+x", so there is no separate
    // source version.
    EXPECT_FALSE(event["event_properties"].contains("source_app_version"));
    EXPECT_EQ(event["app_version"], "+x");
    EXPECT_EQ(event["event_properties"]["event_role"], "diagnostic_only");

    // Before the stores are loaded, and with delivery off: nothing is queued.
    GatedAnalytics unloaded(app.analyticsServices());
    // init() was not called on this client, so it must refuse the event. value_or(true) makes a
    // run without a result fail the check as well.
    EXPECT_FALSE(runTask(unloaded.trackWindowsMarkerDropDirect(1, 0, std::nullopt, std::nullopt)).value_or(true));
    EXPECT_TRUE(unloaded.queuedEvents().empty());
    crashes.reset();
    markers.reset();
    analytics.reset();
    start(false);
    EXPECT_FALSE(runTask(analytics->trackWindowsSessionStartDirect(5, QStringLiteral("1_2"), QString(), QString())).value_or(true));
    EXPECT_TRUE(diagnostics("windows_session_start_direct_v1").empty());
}

}  // namespace
}  // namespace crash_markers_test
