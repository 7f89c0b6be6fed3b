/*
 * Checks that CoreEventManager queues events and later delivers them from the event loop to its
 * listeners, in the order they were added. Two listeners write into one shared journal, so its
 * lines show the order of events and, within an event, the order of listeners. Delivery needs a
 * running event loop, so a test sends first, then waits for the journal to reach its expected size
 * and compares it as a whole. Failed deliveries are read from the recording log.
 */
#include "core/core_event_manager.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/clock.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

// Writes what it received as "<name> <kind>:<value>" into a shared journal.
class JournalListener final : public CoreEventListener {
public:
    JournalListener(QString name, QStringList& journal) : _name(std::move(name)), _journal(journal) {}

    void onLog(const Log& entry) override { note(QStringLiteral("log:") + entry.payload); }
    void onDelay(const Delay& delay) override { note(QStringLiteral("delay:") + delay.name); }
    void onRequest(const TrackerInfo& connection) override { note(QStringLiteral("request:") + connection.id); }
    void onLoaded(const QString& providerName) override {
        note(QStringLiteral("loaded:") + providerName);
        if (onLoadedHook) {
            onLoadedHook();
        }
    }
    void onCrash(const QString& message) override {
        note(QStringLiteral("crash:") + message);
        // The note is written before the throw, so the journal shows that the call arrived
        // although it failed.
        if (throwOnCrash) {
            throw std::runtime_error("listener broke");
        }
    }

    // Runs inside onLoaded, after the note, so a test can change the listener list in the middle
    // of a dispatch.
    std::function<void()> onLoadedHook;
    bool throwOnCrash = false;

private:
    void note(const QString& text) { _journal << _name + u' ' + text; }
    QString _name;
    QStringList& _journal;
};

CoreEvent event(CoreEventType type, Json data) { return CoreEvent{type, JsonValue{std::move(data)}}; }

class CoreEventManagerTest : public ::testing::Test {
protected:
    ManualClock clock;
    RecordingLogSink log;
    // Another name for the log's own list, so it fills while the manager logs.
    QStringList& warnings = log.lines;
    CoreEventManager manager{clock, log};
    // Declared before the two listeners, which keep a reference to it.
    QStringList journal;
    JournalListener first{QStringLiteral("A"), journal};
    JournalListener second{QStringLiteral("B"), journal};
};

TEST_F(CoreEventManagerTest, DispatchesLaterInSendingOrderToEveryListenerInRegistrationOrder) {
    manager.addListener(&first);
    manager.addListener(&second);
    manager.addListener(&first);  // once only
    manager.sendEvent(event(CoreEventType::log, Json{{"LogLevel", "error"}, {"Payload", "bad"}}));
    manager.sendEvent(event(CoreEventType::delay, Json{{"name", "N"}, {"url", "http://t"}, {"value", 80}}));
    manager.sendEvent(event(CoreEventType::loaded, "P"));
    EXPECT_TRUE(journal.isEmpty()) << "sendEvent only queues";
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 6; }));
    EXPECT_EQ(journal, (QStringList{"A log:bad", "B log:bad", "A delay:N", "B delay:N", "A loaded:P", "B loaded:P"}));
}

TEST_F(CoreEventManagerTest, WithoutListenersEventsAreDropped) {
    manager.sendEvent(event(CoreEventType::crash, "socket done"));
    // Gives the event its turn while nobody listens; the listener added next must not receive it
    // late.
    QCoreApplication::processEvents();
    manager.addListener(&first);
    manager.sendEvent(event(CoreEventType::crash, "later"));
    ASSERT_TRUE(waitUntil([&] { return !journal.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(journal, QStringList{"A crash:later"});
}

TEST_F(CoreEventManagerTest, AListenerRemovedDuringAnEventIsNotCalledAgain) {
    manager.addListener(&first);
    manager.addListener(&second);
    // A is called first and removes B within the same event, so B must miss P, which is already
    // being dispatched, as well as Q.
    first.onLoadedHook = [&] { manager.removeListener(&second); };
    manager.sendEvent(event(CoreEventType::loaded, "P"));
    manager.sendEvent(event(CoreEventType::loaded, "Q"));
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(journal, (QStringList{"A loaded:P", "A loaded:Q"}));
}

TEST_F(CoreEventManagerTest, ABadPayloadOrAFailingListenerFailsOnlyThatDelivery) {
    manager.addListener(&first);
    manager.addListener(&second);
    first.throwOnCrash = true;
    manager.sendEvent(event(CoreEventType::delay, Json{{"url", "http://t"}}));  // no name
    manager.sendEvent(event(CoreEventType::loaded, 42));                       // not a text
    manager.sendEvent(event(CoreEventType::crash, "boom"));
    manager.sendEvent(event(CoreEventType::loaded, "P"));
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 4; }));
    // B still gets the crash on which A threw, and A still gets the event after it, so a failure
    // neither ends the dispatch nor removes the listener.
    EXPECT_EQ(journal, (QStringList{"A crash:boom", "B crash:boom", "A loaded:P", "B loaded:P"}));
    ASSERT_EQ(warnings.size(), 5);  // two listeners each for two bad payloads, one throwing listener
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("core event delay failed: ")));
    // The crash was sent after both bad payloads, so its warning comes last, and it carries the
    // text of the exception.
    EXPECT_EQ(warnings[4], QStringLiteral("core event crash failed: listener broke"));
}

}  // namespace
