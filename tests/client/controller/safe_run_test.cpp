#include <gtest/gtest.h>

#include <stdexcept>

#include "controller/safe_run.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "setup_world.h"
#include "providers/global_state.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

QCoro::Task<int> answer(int value) { co_return value; }
QCoro::Task<int> failing() {
    throw std::runtime_error("boom");
    co_return 0;
}
QCoro::Task<void> failingVoid() {
    throw std::runtime_error("void boom");
    co_return;
}

class SafeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        global.attachShell(&dialogs, &texts);
        global.setNotifierSink([this](QString text) { notices << text; });
    }

    ManualClock clock;
    ProviderContainer state;
    AppLocalizations texts;
    RecordingDialogs dialogs;
    GlobalState global{clock, []() -> QCoro::Task<bool> { co_return true; }};
    QStringList notices;
    RecordingLogSink logSink;
    std::vector<std::pair<LogLevel, QString>>& logs = logSink.entries;
    SafeRunner runner{global, state, clock, logSink};
};

TEST_F(SafeRunTest, AFailureIsLoggedShownAndAnsweredAsNone) {
    int starts = 0;
    int ends = 0;
    SafeRunOptions options;
    options.onStart = [&] { ++starts; };
    options.onEnd = [&] { ++ends; };
    EXPECT_EQ(runTask(runner.safeRun<int>([] { return answer(4); }, options)), std::optional<std::optional<int>>(4));
    EXPECT_EQ(runTask(runner.safeRun<int>([] { return failing(); }, options)), std::optional<std::optional<int>>(std::optional<int>()));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], (std::pair{LogLevel::warning, QStringLiteral("null ===> boom, ")}));
    EXPECT_EQ(notices, QStringList{"boom"});
    EXPECT_TRUE(dialogs.messages.empty());

    // Not silent: a modal message with the title, or the catalogue's "tip".
    EXPECT_EQ(runTask(runner.safeRun<void>([] { return failingVoid(); }, {.silence = false, .title = QStringLiteral("Export")})),
              std::optional<bool>(false));
    EXPECT_EQ(logs.back().second, QStringLiteral("Export ===> void boom, "));
    EXPECT_EQ(runTask(runner.loadingRun<void>([] { return failingVoid(); }, std::nullopt)), std::optional<bool>(false));
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 2; }));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Export"));
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("void boom"));
    EXPECT_EQ(dialogs.messages[1].title, texts.tip());
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(SafeRunTest, TheLoadingFlagStaysOnForAtLeastASecond) {
    const auto flag = [&] { return state.read(loadingProvider(LoadingTag::proxies)); };
    auto quick = runTask(runner.loadingRun<int>([] { return answer(1); }, LoadingTag::proxies));
    EXPECT_EQ(quick, std::optional<std::optional<int>>(1));
    EXPECT_TRUE(flag());
    clock.advance(999ms);
    EXPECT_TRUE(flag());
    clock.advance(1ms);
    EXPECT_FALSE(flag());

    // A failing run lowers it too, and a run that took longer than a second at once.
    runner.startLoading(LoadingTag::proxies);
    clock.advance(1500ms);
    runner.stopLoading(LoadingTag::proxies);
    EXPECT_FALSE(flag());
    EXPECT_EQ(runTask(runner.loadingRun<int>([] { return failing(); }, LoadingTag::proxies)),
              std::optional<std::optional<int>>(std::optional<int>()));
    clock.advance(1s);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(state.read(loadingProvider(LoadingTag::profiles)));
}

}  // namespace
