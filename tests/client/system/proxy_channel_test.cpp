/*
 * Checks that proxy::Proxy hands start and stop on to the platform's settings with their arguments
 * unchanged, and that an exception from there becomes a false result and a logged warning. A
 * recording fake stands for a platform that accepts the calls, and a small class whose writes
 * throw for one that refuses them.
 */
#include "system/proxy.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_system_proxy_settings.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/recording_log_sink.h"

namespace {

// A platform whose writes fail, as a desktop that refuses the setting would.
class RefusingSettings final : public SystemProxySettings {
public:
    // Neither write is a coroutine, so the exception leaves the call itself before there is a task
    // to await. The channel must cover the call as well as the await.
    QCoro::Task<bool> startProxy(int, QStringList) override { throw PlatformError("gsettings set failed: read-only"); }
    QCoro::Task<bool> stopProxy() override { throw PlatformError("gsettings set failed: read-only"); }
    QCoro::Task<SystemProxyReading> read() override { co_return SystemProxyReading{}; }
};

TEST(ProxyChannel, PassesBothMethodsThroughAndTurnsFailuresIntoFalse) {
    FakeSystemProxySettings settings;
    RecordingLogSink log;
    proxy::Proxy channel(settings, log);
    EXPECT_EQ(runTask(channel.startProxy(7890, {"localhost"})), std::optional<bool>(true));
    EXPECT_EQ(runTask(channel.stopProxy()), std::optional<bool>(true));
    ASSERT_EQ(settings.methods(), (QStringList{"StartProxy", "StopProxy"}));
    EXPECT_EQ(settings.calls[0].arguments.value("port").toInt(), 7890);
    EXPECT_EQ(settings.calls[0].arguments.value("bypassDomain").toStringList(), QStringList{"localhost"});

    RefusingSettings refusing;
    proxy::Proxy broken(refusing, log);
    EXPECT_EQ(runTask(broken.startProxy(7890, {})), std::optional<bool>(false));
    EXPECT_EQ(runTask(broken.stopProxy()), std::optional<bool>(false));
    // Both channels share this log, so exactly two warnings also mean that the successful calls
    // above logged none.
    EXPECT_EQ(log.warnings, (QStringList{"[proxy] StartProxy failed: gsettings set failed: read-only",
                                         "[proxy] StopProxy failed: gsettings set failed: read-only"}));
}

}  // namespace
