#include "shell/window_ext_manager.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include "platform/fake/fake_window_ext_channel.h"

namespace {

class Recorder : public WindowExtListener {
public:
    Recorder(QString name, QStringList& calls) : _name(std::move(name)), _calls(calls) {}
    void onShouldTerminate() override { _calls << _name + QStringLiteral(" terminate"); }
    void onTaskbarCreated() override { _calls << _name + QStringLiteral(" taskbar"); }

private:
    QString _name;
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
    channel.call(QStringLiteral("unknown"));
    manager.removeListener(&first);
    channel.call(QStringLiteral("shouldTerminate"));

    EXPECT_EQ(calls, (QStringList{QStringLiteral("first taskbar"), QStringLiteral("second taskbar"),
                                  QStringLiteral("first terminate"), QStringLiteral("second terminate"),
                                  QStringLiteral("second terminate")}));
}

TEST(WindowExtManager, DefaultListenerDoesNothing) {
    FakeWindowExtChannel channel;
    WindowExtManager manager(channel);
    WindowExtListener quiet;
    manager.addListener(&quiet);
    channel.call(QStringLiteral("taskbarCreated"));
    channel.call(QStringLiteral("shouldTerminate"));
    SUCCEED();
}

}  // namespace
