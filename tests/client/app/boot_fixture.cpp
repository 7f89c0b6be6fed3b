/*
 * Runs the process entry and its root application inside a test, with chosen parts swapped for
 * recorded ones. runEntry() turns the fixture's switches into seams, wraps the context's own
 * service factory with them and drives the entry's main to its end; boot() then steps the manual
 * clock until the boot step is over. The seams write their counts and times into the fixture's
 * fields, where the test reads them, and TearDown() lets the remaining tasks run out on the same
 * clock.
 */
#include "boot_fixture.h"

#include <QtCore/QThreadPool>

#include "app/root_runtime.h"
#include "core/core_service.h"
#include "gateway/endpoint_pool.h"
#include "storage/secure_store.h"
#include "telemetry/client_report_outbox.h"

namespace boot_test {

// `held` is taken by value so the coroutine frame keeps its own handle while it is suspended.
QCoro::Task<void> awaitShared(SharedResult<void> held) { co_await held.ready(); }

namespace {

// The counter is the caller's and must outlive the task; the fixture passes its own fields.
QCoro::Task<void> countedStep(int* counter) {
    ++*counter;
    co_return;
}

}  // namespace

// Names go into the flow lists unquoted, so one with a comma, colon or brace would change the
// YAML. The nodes "a" and "b" end in `proxies: [a, b]`.
QByteArray subscriptionYaml(const QStringList& nodes) {
    QByteArray yaml = "proxies:\n";
    for (const QString& node : nodes) {
        yaml += "  - {name: " + node.toUtf8() + ", type: ss, server: 127.0.0.1, port: 1080, cipher: aes-128-gcm, password: p}\n";
    }
    yaml += "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + nodes.join(QStringLiteral(", ")).toUtf8() + "]}\n";
    return yaml;
}

// The rule stays in force until TearDown() clears the rules.
void BootTest::holdSubscribe() {
    app.backend()->addRule(test_backend::Rule{
        .match = {.path = QByteArray(test_backend::SigningGateway::BASE_PATH) + "/subscribe"},
        .delivery = test_backend::Delivery{.hang = true},
    });
}

void BootTest::pointGatewayAtBackend() {
    // Guest mode stays off unless a test turns it on.
    guestMode(false);
}

// The closures capture the fixture, so it must outlive the entry that holds them. `realAttach` is
// read here, once, and has to be set before this call; `holdAttach` is read at each attach and may
// change later.
BootSeams BootTest::seams() {
    BootSeams s;
    if (!realAttach) {
        s.attach = [this]() -> QCoro::Task<void> {
            if (holdAttach) {
                // Counted before the wait, so a test can see that a held attach has begun.
                ++attaches;
                return awaitShared(attachGate);
            }
            return countedStep(&attaches);
        };
    }
    s.sendHeartbeat = [this] { return recordedBeat(); };
    s.warmUpGuestNodes = [this] { return countedStep(&warmUps); };
    // The exit's backstop would end the test process: the exit is recorded with the core's state.
    s.handleExit = [this]() -> QCoro::Task<void> {
        // Recorded before `exits` goes up: a test that waits for the count finds the flag already
        // set.
        coreStoppedAtExit = !app.context().coreService().isCompleted();
        return countedStep(&exits);
    };
    // Nothing draws in these tests: a frame passes with each 16 ms of the manual clock.
    s.afterFrame = [this] { return clock().sleepFor(std::chrono::milliseconds(16)); };
    return s;
}

// Time and count are taken when the beat begins, not when it ends, so a slow beat shows up before
// `heartbeatTakes` has passed.
QCoro::Task<void> BootTest::recordedBeat() {
    beatTimes.push_back(clock().monotonic());
    ++heartbeats;
    if (heartbeatTakes.count() > 0) {
        co_await clock().sleepFor(heartbeatTakes);
    }
}

std::unique_ptr<ProcessEntry> BootTest::makeEntry(BootSeams seams, EntryScreens& shownOn, DialogService& navigator) {
    ProcessEntry::Services services = app.context().entryServices(shownOn, analytics, crashes, markers, navigator);
    // `made` keeps a copy of the context's factory, which this assignment replaces; the wrapper
    // calls it first and then changes its result.
    services.applicationServices = [made = services.applicationServices, seams](ProviderContainer& cells) {
        ApplicationServices s = made(cells);
        // An empty std::function tests false, and then the part the factory made stays.
        const auto replace = [](auto& part, const auto& standIn) {
            if (standIn) {
                part = standIn;
            }
        };
        replace(s.attachController, seams.attach);
        replace(s.afterFrame, seams.afterFrame);
        replace(s.exit, seams.handleExit);
        s.makeRuntime = [makeRuntime = s.makeRuntime, seams](RootHooks hooks) {
            // These hooks are assigned without the check above, so an empty seam arrives as an
            // empty hook.
            hooks.sendHeartbeat = seams.sendHeartbeat;
            hooks.checkEnhancedHint = seams.checkEnhancedHint;
            hooks.warmUpGuestNodes = seams.warmUpGuestNodes;
            hooks.warmUpCrispCache = seams.warmUpCrispCache;
            hooks.membershipStatus = seams.membershipStatus;
            hooks.osVersion = seams.osVersion;
            return makeRuntime(std::move(hooks));
        };
        return s;
    };
    return std::make_unique<ProcessEntry>(std::move(services));
}

void BootTest::runEntry() {
    entry = makeEntry(seams());
    auto running = launchTask(entry->main(arguments));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 20s)) << app.logLines().join(u'\n').toStdString();
}

void BootTest::boot() {
    // An ASSERT in a helper returns from that helper alone; without this wrapper boot() would go
    // on and state() could dereference a null application.
    ASSERT_NO_FATAL_FAILURE(runEntry());
    ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
    // The 16 ms step equals the frame length of the afterFrame seam. Five seconds allow up to 313
    // steps.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return !state().booting(); }, std::chrono::milliseconds(16)))
        << app.logLines().join(u'\n').toStdString();
}

// The gate opens and the rules go before the clock moves, so a held attach can go on. The 200
// seconds pass one at a time because a task that wakes may start another sleep, which needs a
// later advance to end; the predicate that is always false just gives the event loop 2 ms per
// step.
void BootTest::TearDown() {
    attachGate.complete();
    app.backend()->clearRules();
    for (int second = 0; second < 200; ++second) {
        clock().advance(std::chrono::seconds(1));
        waitUntil([] { return false; }, std::chrono::milliseconds(2));
    }
}

bool BootTest::loggedStartingWith(const QString& prefix) const { return indexOfLine(prefix) >= 0; }

// Gives the first matching line's index, or -1, so tests can compare the order of two lines.
qsizetype BootTest::indexOfLine(const QString& prefix) const {
    const QStringList& lines = app.logLines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(prefix)) {
            return i;
        }
    }
    return -1;
}

int BootTest::callsTo(const QByteArray& apiPath) {
    // Requests answered by a scenario rule never reach the gateway route: count them on the wire.
    int count = 0;
    // The trailing space ends the path in the request line: "/config" does not count a call to
    // "/config/x" or one with a query.
    const QByteArray requestLine = "POST " + QByteArray(test_backend::SigningGateway::BASE_PATH) + apiPath + ' ';
    for (const auto& record : app.backend()->journal()) {
        count += record.received.startsWith(requestLine) ? 1 : 0;
    }
    return count;
}

void BootTest::storeSession(bool guest) {
    // A guest entry made through the gateway stores its session as any sign-in does.
    Preferences& preferences = app.context().preferences();
    GatewayClient& gateway = app.context().gateway();
    ASSERT_FALSE(preferences.open());
    auto starting = gateway.init();
    ASSERT_TRUE(runTask(std::move(starting), 10s));
    const auto entered = runTask(gateway.guest(), 10s);
    ASSERT_TRUE(entered && entered->success);
    // The session is the one the guest entry stored; clearing this flag is all that sets the two
    // kinds apart.
    if (!guest) {
        ASSERT_TRUE(preferences.setBool(QString::fromLatin1(GatewayClient::GUEST_KEY), false));
    }
}

// The predicate is checked before the span, so one that already holds leaves the clock alone, and
// the last step still gets its check. Whole steps are taken: a span of 1.2 s with 500 ms steps
// moves the clock 1.5 s before it gives up.
bool BootTest::advanceUntil(Micros span, const std::function<bool()>& predicate, Micros step) {
    Micros passed{0};
    while (!predicate()) {
        if (passed >= span) {
            return false;
        }
        clock().advance(step);
        passed += step;
        waitUntil([&] { return predicate(); }, std::chrono::milliseconds(20));
        // A report delivery or a worker job takes milliseconds: the clock stands still while one
        // is on the wire or running, however slow a loaded machine makes it.
        waitUntil(
            [&] { return !app.context().outbox().flushing() && QThreadPool::globalInstance()->activeThreadCount() == 0; });
    }
    return true;
}

}  // namespace boot_test
