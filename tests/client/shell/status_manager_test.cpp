/*
 * Posts messages to a status manager and moves a manual clock to see which one is shown, for how
 * long, and what happens to those waiting. One message is visible at a time for three seconds, and
 * the rest queue behind it. Expiry, cancelling and running an action all lead to the next message
 * in the queue, while `dispose` ends that movement. The last test reaches the manager through a
 * notifier that may have no manager attached.
 */
#include "shell/status_manager.h"

#include <gtest/gtest.h>

#include "common/random.h"
#include "common/utils.h"
#include "support/recording_log_sink.h"

namespace {

using namespace std::chrono_literals;

class StatusManagerTest : public ::testing::Test {
protected:
    // With nothing shown this gives a null string, which Qt compares equal to an empty one, so
    // tests can expect "" or `QString()`.
    QString shown() const { return manager->messages().empty() ? QString() : manager->messages().back().text; }
    QString shownId() const { return manager->current().value(QStringLiteral("id")).toString(); }

    ManualClock clock;
    SeededRandom random{7};
    // `utils` refers to the clock and the generator, and the manager to all of these, so the order
    // of declaration is also the order they need. The fixed seed makes message ids repeatable.
    Utils utils{clock, random};
    RecordingLogSink log;
    std::unique_ptr<StatusManager> manager = std::make_unique<StatusManager>(clock, utils, log);
};

TEST_F(StatusManagerTest, messagesShowOneAtATimeInPostingOrder) {
    int changes = 0;
    QObject::connect(manager.get(), &StatusManager::messagesChanged, [&] { ++changes; });
    manager->message(QStringLiteral("one"));
    manager->message(QStringLiteral("two"));
    manager->message(QStringLiteral("three"));
    // Logging happens at posting, not at showing: all three lines are there while only "one" is
    // visible.
    EXPECT_EQ(log.lines, (QStringList{"message: one", "message: two", "message: three"}));
    EXPECT_EQ(manager->messages().size(), 1u);
    EXPECT_EQ(shown(), QStringLiteral("one"));

    const struct {
        std::chrono::milliseconds step;
        QString shown;
    } steps[] = {{2999ms, "one"}, {1ms, "two"}, {2999ms, "two"}, {1ms, "three"}, {3000ms, ""}};
    // The steps add up to 2999, 3000, 5999, 6000 and 9000 ms, so each message is checked one
    // millisecond before its end and right on it, and the next gets its own full three seconds.
    for (const auto& s : steps) {
        clock.advance(s.step);
        EXPECT_EQ(shown(), s.shown);
        EXPECT_LE(manager->messages().size(), 1u);
    }
    EXPECT_FALSE(manager->isShowing());
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_EQ(changes, 6);  // each shown, each removed
}

TEST_F(StatusManagerTest, aServerTextIsShownAsOneLineThatKeepsItsDirection) {
    // The newline becomes one space, and the two direction control characters vanish without
    // leaving one. The carriage return and the line separator each become a space, hence the two
    // spaces before "end".
    manager->message(QStringLiteral("Refused: a\nline two \u202Egnp.exe\u202C\r\u2028end"));
    EXPECT_EQ(manager->current().value(QStringLiteral("text")).toString(),
              QStringLiteral("Refused: a line two gnp.exe  end"));
}

TEST_F(StatusManagerTest, aCancelledQueuedMessageIsNeverShown) {
    std::vector<QString> ids;
    QObject::connect(manager.get(), &StatusManager::messagesChanged, [&] {
        if (!manager->messages().empty()) {
            ids.push_back(manager->messages().back().text);
        }
    });
    // The queued message's id is known once its text is posted: the ids come from the seeded
    // generator, so a second manager with the same seed predicts them.
    SeededRandom twin{7};
    Utils twinUtils{clock, twin};
    const QString idOne = twinUtils.uuidV4();
    const QString idTwo = twinUtils.uuidV4();
    manager->message(QStringLiteral("one"));
    manager->message(QStringLiteral("two"));
    manager->message(QStringLiteral("three"));
    // Stops the test if the prediction is off, since cancelling `idTwo` would then not hit the
    // queued message.
    ASSERT_EQ(shownId(), idOne);
    clock.advance(1s);
    manager->cancelMessage(idTwo);
    EXPECT_EQ(manager->queued(), 1u);
    // 1 s and 1999 ms make 2999 ms since "one" appeared, its last millisecond on screen.
    clock.advance(1999ms);
    EXPECT_EQ(shown(), QStringLiteral("one"));  // its timer kept its deadline
    clock.advance(1ms);
    EXPECT_EQ(shown(), QStringLiteral("three"));
    clock.advance(3s);
    EXPECT_EQ(ids, (std::vector<QString>{"one", "three"}));
}

TEST_F(StatusManagerTest, aSwipeShowsTheNextAtOnce) {
    manager->message(QStringLiteral("one"));
    manager->message(QStringLiteral("two"));
    clock.advance(500ms);
    manager->cancelMessage(shownId());
    EXPECT_EQ(shown(), QStringLiteral("two"));
    // "two" gets a full three seconds from the swipe at 500 ms, so it leaves at 3500 ms and not at
    // the 3000 ms where "one" would have ended.
    clock.advance(2999ms);
    EXPECT_EQ(shown(), QStringLiteral("two"));
    clock.advance(1ms);
    EXPECT_EQ(shown(), QString());
}

TEST_F(StatusManagerTest, theActionCancelsThenRunsItsCallback) {
    // The starting text tells a callback that never ran from one that ran with nothing shown.
    QString shownWhenRun = QStringLiteral("not run");
    MessageActionState action{QStringLiteral("Undo"), Callback<void()>([&] { shownWhenRun = shown(); })};
    manager->message(QStringLiteral("switched"), action);
    manager->message(QStringLiteral("next"));
    EXPECT_EQ(manager->current().value(QStringLiteral("actionText")).toString(), QStringLiteral("Undo"));
    EXPECT_TRUE(manager->current().value(QStringLiteral("hasAction")).toBool());
    manager->triggerAction(shownId());
    // The callback already sees "next", so the message with the action was removed, and its
    // successor shown, before the callback ran.
    EXPECT_EQ(shownWhenRun, QStringLiteral("next"));
    EXPECT_FALSE(manager->current().value(QStringLiteral("hasAction")).toBool());
}

TEST_F(StatusManagerTest, afterDisposeNothingFiresAndTheQueueIsDropped) {
    manager->message(QStringLiteral("one"));
    manager->message(QStringLiteral("two"));
    manager->dispose();
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_EQ(manager->queued(), 0u);
    clock.advance(10s);
    EXPECT_EQ(shown(), QStringLiteral("one"));  // nothing ran after disposal
    manager->message(QStringLiteral("late"));
    EXPECT_EQ(manager->queued(), 0u);
}

TEST_F(StatusManagerTest, theNotifierDropsEmptyTextsAndPostsBeforeAManager) {
    StatusNotifier notifier;
    // Dropped, not kept for later: after `attach` nothing is shown, and the log below holds
    // "ready" alone.
    notifier.showNotifier(QStringLiteral("too early"));
    notifier.attach(manager.get());
    notifier.showNotifier(QString());
    EXPECT_TRUE(manager->messages().empty());
    notifier.showNotifier(QStringLiteral("ready"));
    EXPECT_EQ(shown(), QStringLiteral("ready"));
    EXPECT_EQ(log.lines, QStringList{"message: ready"});
    // The notifier is still attached when the manager is destroyed. No expectation follows, as the
    // next call only has to return without using the dead manager.
    manager.reset();
    notifier.showNotifier(QStringLiteral("gone"));  // no manager any more: dropped
}

}  // namespace
