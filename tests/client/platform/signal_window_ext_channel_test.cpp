/*
 * Raises a real SIGTERM and expects the channel to report it as a method call; the channel must
 * exist first, or the signal would end the test process.
 */
#include "platform/linux/signal_window_ext_channel.h"

#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <csignal>

#include "support/harness.h"

namespace {

TEST(SignalWindowExtChannel, SigtermAsksToTerminate) {
    SignalWindowExtChannel channel;
    QStringList methods;
    QObject::connect(&channel, &WindowExtChannel::methodCalled, [&](const QString& method) { methods << method; });

    ASSERT_EQ(std::raise(SIGTERM), 0);

    ASSERT_TRUE(waitUntil([&] { return !methods.isEmpty(); }));
    EXPECT_EQ(methods, QStringList{QStringLiteral("shouldTerminate")});
}

}  // namespace
