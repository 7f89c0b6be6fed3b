// The about page's view model over real settings cells and a manual clock: the developer-mode
// tap detector by tap times, what its activation writes and shows, the start-up check switch,
// and the opener's page.

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include <chrono>
#include <vector>

#include "common/async/detached.h"
#include "common/clock.h"
#include "common/record.h"
#include "l10n/app_localizations.h"
#include "pages/about/about_view_model.h"
#include "pages/about/developer_mode_detector.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace about_page_test {

using std::chrono::milliseconds;

// One tap sequence. The first tap has no gap, so n gaps stand for n + 1 taps.
struct TapCase {
    const char* name;
    std::vector<int> gapsMs;  // before each tap after the first
    int activations;
    // Taps still counted after the last one; an activation sets the count back to 0, so six quick
    // taps leave 1.
    int countAfter;
};

// The fifth tap in a row activates, and a gap of a full second breaks the row. In the second case
// four taps are forgotten during the 1.2 s pause, so the last one counts as 1; in the third, the
// pause of exactly 1 s leaves only the last two taps.
TEST(DeveloperModeDetector, CountsTapsLessThanASecondApart) {
    const TapCase cases[] = {
        {"five taps 0.9 s apart", {900, 900, 900, 900}, 1, 0},
        {"four, a 1.2 s pause, one more", {100, 100, 100, 1200}, 0, 1},
        {"a pause of exactly 1 s starts again", {100, 1000, 100}, 0, 2},
        {"ten quick taps", {50, 50, 50, 50, 50, 50, 50, 50, 50}, 2, 0},
        {"six quick taps", {50, 50, 50, 50, 50}, 1, 1},
    };
    for (const TapCase& c : cases) {
        // Time moves only through advance(), which makes the limit of exactly one second testable
        // without sleeping.
        ManualClock clock;
        int activations = 0;
        DeveloperModeDetector detector(clock, [&activations] { ++activations; });
        detector.tap();
        for (int gap : c.gapsMs) {
            clock.advance(milliseconds{gap});
            detector.tap();
        }
        EXPECT_EQ(activations, c.activations) << c.name;
        EXPECT_EQ(detector.count(), c.countAfter) << c.name;
        // Nothing stays armed once the count is back at 0.
        clock.advance(std::chrono::seconds{1});
        // The count expires as time passes, without another tap to trigger it.
        EXPECT_EQ(detector.count(), 0) << c.name;
    }
}

class AboutPage : public ::testing::Test {
protected:
    // The opener needs a navigator to push a page on, so one is present unless a test removes it.
    AboutPage() { dialogs.navigator = true; }

    // The callbacks hold the fixture, so a view model built from them must not outlive the test.
    AboutViewModel::Services services() {
        return {.cells = cells,
                .clock = clock,
                .texts = texts,
                .dialogs = dialogs,
                .version = QStringLiteral("1.2.3"),
                .showNotifier = [this](const QString& text) { notices << text; },
                .checkUpdate = [this] { ++checks; },
                .openDiagnostics = [this] { ++diagnostics; }};
    }
    // The 100 ms steps stay well below the one-second limit, so the five taps form one row and
    // activate once. The count is back at 0 afterwards, and a second call activates again.
    void tapFive(AboutViewModel& model) {
        for (int i = 0; i < 5; ++i) {
            clock.advance(milliseconds{100});
            model.tapHeader();
        }
    }

    ProviderContainer cells;
    ManualClock clock;
    AppLocalizations texts;
    FakeDialogService dialogs;
    QStringList notices;
    int checks = 0;
    int diagnostics = 0;
};

TEST_F(AboutPage, FiveHeaderTapsTurnDeveloperModeOnAndSayItEachTime) {
    AboutViewModel model(services());
    const AppSettingProps before = cells.read(appSettingProvider);
    ASSERT_FALSE(before.developerMode);
    tapFive(model);
    // Only developerMode differs.
    AppSettingProps expected = before;
    expected.developerMode = true;
    // The whole record is compared as JSON, so a write that also changed some other setting would
    // be caught.
    EXPECT_EQ(record::toJson(cells.read(appSettingProvider)), record::toJson(expected));
    EXPECT_EQ(notices, QStringList{"Developer mode is enabled."});

    // Again while already on: the message again, nothing else.
    tapFive(model);
    EXPECT_EQ(record::toJson(cells.read(appSettingProvider)), record::toJson(expected));
    EXPECT_EQ(notices.size(), 2);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(diagnostics, 0);
}

TEST_F(AboutPage, AfterThePageClosedTheModeIsSetButNothingShows) {
    AboutViewModel model(services());
    // Ends the page while the model lives on: the tap still writes the setting, but a notice would
    // have no page to appear on.
    model.routeEnded();
    tapFive(model);
    EXPECT_TRUE(cells.read(appSettingProvider).developerMode);
    EXPECT_TRUE(notices.isEmpty());
}

// The settings cell is the only source of the switch's value. The test changes it from both sides,
// through the model and directly in the cell, and counts the change signals.
TEST_F(AboutPage, TheSwitchWritesItsFieldAndFollowsTheCell) {
    AboutViewModel model(services());
    EXPECT_EQ(model.version(), QStringLiteral("1.2.3"));
    ASSERT_TRUE(model.autoCheckUpdate());
    // Created before the first write so that the count covers every change made in this test.
    QSignalSpy changed(&model, &AboutViewModel::autoCheckUpdateChanged);
    AppSettingProps expected = cells.read(appSettingProvider);
    model.setAutoCheckUpdate(false);
    expected.autoCheckUpdate = false;
    EXPECT_EQ(record::toJson(cells.read(appSettingProvider)), record::toJson(expected));
    EXPECT_FALSE(model.autoCheckUpdate());
    // One signal for one write: the model must not report both its own call and the change that
    // comes back from the cell.
    EXPECT_EQ(changed.count(), 1);

    // Another field changing tells nothing; this one changing elsewhere shows at once.
    cells.notifier(appSettingProvider).update([](AppSettingProps props) {
        // The cell does change here, but the model has to compare its own field and stay silent.
        props.openLogs = !props.openLogs;
        return props;
    });
    EXPECT_EQ(changed.count(), 1);
    cells.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.autoCheckUpdate = true;
        return props;
    });
    EXPECT_TRUE(model.autoCheckUpdate());
    // The second signal belongs to the change made directly in the cell, where no setter of the
    // model was involved.
    EXPECT_EQ(changed.count(), 2);

    model.checkUpdate();
    model.openDiagnostics();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(diagnostics, 1);
}

TEST_F(AboutPage, TheOpenerPushesTheAboutPageAndEndsWithIt) {
    bool ended = false;
    // The lambda captures nothing on purpose: it is a temporary, and captures would die with it,
    // while parameters live in the coroutine's frame. `done` is a reference to a local that stays
    // alive until the test ends.
    detached([](AboutViewModel::Services s, bool& done) -> QCoro::Task<void> {
        co_await openAbout(std::move(s));
        done = true;
    }(services(), ended));
    ASSERT_EQ(dialogs.pages.size(), 1u);
    EXPECT_EQ(dialogs.pages[0].name, QStringLiteral("about"));
    EXPECT_EQ(dialogs.pages[0].content, AboutViewModel::PAGE);
    // The fake dialog service finishes the page without further input, so the awaiting coroutine
    // has already run to its end here.
    EXPECT_TRUE(ended);

    // Without a navigator there is nothing to show it on, and nothing fails.
    dialogs.navigator = false;
    bool endedWithout = false;
    detached([](AboutViewModel::Services s, bool& done) -> QCoro::Task<void> {
        co_await openAbout(std::move(s));
        done = true;
    }(services(), endedWithout));
    // The opener must return, not wait for a page that was never pushed; otherwise its caller
    // would hang.
    EXPECT_TRUE(endedWithout);
}

}  // namespace about_page_test
