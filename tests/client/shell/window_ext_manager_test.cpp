/*
 * Sends named calls through a fake channel and checks which listeners the manager passes them to,
 * and in what order. Listeners are told in the order they were added, until they are removed.
 * Recorders write into a list owned by the test, so the calls of several listeners can be compared
 * as one sequence.
 */
#include "shell/window_ext_manager.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include "platform/fake/fake_window_ext_channel.h"

namespace {

class Recorder : public WindowExtListener {
public:
    // Keeps a reference to the list, not a copy: recorders given the same list show their order
    // relative to each other. The list has to outlive them.
    Recorder(QString name, QStringList& calls) : _name(std::move(name)), _calls(calls) {}
    void onShouldTerminate() override { _calls << _name + QStringLiteral(" terminate"); }
    void onTaskbarCreated() override { _calls << _name + QStringLiteral(" taskbar"); }

private:
    QString _name;
    QStringList& _calls;
};

// Overrides only the taskbar call; its terminate call is the default one.
class TaskbarOnly : public WindowExtListener {
public:
    explicit TaskbarOnly(QStringList& calls) : _calls(calls) {}
    void onTaskbarCreated() override { _calls << QStringLiteral("taskbar only"); }

private:
    QStringList& _calls;
};

TEST(WindowExtManager, EachCallReachesTheListenersInOrder) {
    FakeWindowExtChannel channel;
    WindowExtManager manager(channel);
    QStringList calls;
    Recorder first(QStringLiteral("first"), calls);
    Recorder second(QStringLiteral("second"), calls);
    manager.addListener(&first);
    manager.addListener(&second);

    channel.call(QStringLiteral("taskbarCreated"));
    channel.call(QStringLiteral("shouldTerminate"));
    // A name the manager does not know reaches no listener, so it leaves no entry in the list.
    channel.call(QStringLiteral("unknown"));
    // Only "second" is left for the next call, which adds the fifth and last entry.
    manager.removeListener(&first);
    channel.call(QStringLiteral("shouldTerminate"));

    EXPECT_EQ(calls, (QStringList{QStringLiteral("first taskbar"), QStringLiteral("second taskbar"),
                                  QStringLiteral("first terminate"), QStringLiteral("second terminate"),
                                  QStringLiteral("second terminate")}));
}

TEST(WindowExtManager, DefaultListenerDoesNothing) {
    FakeWindowExtChannel channel;
    WindowExtManager manager(channel);
    QStringList calls;
    // The base class can be used as it is, since neither of its calls has to be overridden.
    WindowExtListener quiet;
    TaskbarOnly partial(calls);
    Recorder after(QStringLiteral("after"), calls);
    manager.addListener(&quiet);
    manager.addListener(&partial);
    manager.addListener(&after);
    // `quiet` records nothing, then `partial` and `after` add one entry each. The terminate call
    // that follows passes both defaults and is recorded by `after` alone, three entries in all.
    channel.call(QStringLiteral("taskbarCreated"));
    channel.call(QStringLiteral("shouldTerminate"));

    // The defaults neither record nor stop the listeners after them.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("taskbar only"), QStringLiteral("after taskbar"),
                                  QStringLiteral("after terminate")}));
}

}  // namespace
