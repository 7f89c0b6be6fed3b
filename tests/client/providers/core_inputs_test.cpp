/*
 * Checks the derived cells that turn settings, profiles and run state into what the core, proxy
 * and tray are given. The tests on DerivedStateTest write source cells and read the derived ones,
 * counting notifications to show which fields matter. The setup state tests add a real database
 * file, so their values arrive asynchronously and have to be waited for. They cover the gathered
 * profile, script and rules, the lifetime of the family members and a rule read that fails.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include "database/database.h"
#include "derived_state_fixture.h"
#include "providers/state/core_state_cells.h"
#include "providers/state/state_rules.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

// Prefix that the failed rule read is looked up by in the log; it must match the logged text
// exactly.
const QString FAILED_RULES = QStringLiteral("setupState: read extra rules failed, degrade to empty: ");

class CoreInputsTest : public DerivedStateTest {};

// Both URLs are trimmed before the emptiness test, so three blanks fall back to the application's
// URL, and two blank inputs give an empty string rather than a blank one.
TEST(RealTestUrlRule, trimsAndFallsBack) {
    const struct {
        std::optional<QString> asked;
        QString app;
        QString expected;
    } cases[] = {
        {"  http://a.test/ ", "http://app.test", "http://a.test/"},
        {"   ", " http://app.test ", "http://app.test"},
        {std::nullopt, "http://app.test", "http://app.test"},
        {" ", "  ", ""},
        {std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StateRules::realTestUrl(c.asked, c.app), c.expected);
    }
}

TEST_F(CoreInputsTest, delaysResolveUnderTheInnermostTestUrl) {
    updateApp([](AppSettingProps& app) { app.testUrl = QStringLiteral("http://app.test"); });
    setGroups({
        group("Outer", {node("Inner", "Selector")}, std::nullopt, false, GroupType::Selector, QStringLiteral("http://outer.test")),
        group("Inner", {node("n1"), node("n2")}, std::nullopt, false, GroupType::Selector, QStringLiteral(" http://inner.test ")),
        group("Plain", {node("n1"), node("n2")}),
    });
    // The profile's selection map supplies the chosen members, as the groups themselves name none.
    setProfiles({profile(1, {{"Outer", "Inner"}, {"Inner", "n2"}, {"Plain", "n1"}})});
    setCurrentProfile(1);
    // The numbers differ per URL so a wrong choice is visible: n2 would read 75 under the
    // application's URL instead of the 40 expected through Inner. A stored null is a different
    // input from a missing entry, yet both read as no delay.
    container.notifier(delayDataSourceProvider).setValue(DelayMap{
        {"http://inner.test", {{"n2", 40}}},
        {"http://app.test", {{"n1", 70}, {"n2", 75}}},
        {"http://asked.test", {{"n1", 90}, {"n2", std::nullopt}}},
    });
    const struct {
        const char* name;
        std::optional<QString> testUrl;
        std::optional<qint64> delay;
    } cases[] = {
        {"Outer", std::nullopt, 40},                   // the innermost group's own URL wins
        {"Outer", "http://asked.test", 40},            // ...also over the asked one
        {"Plain", std::nullopt, 70},                   // no group URL: the application's
        {"Plain", "   ", 70},                          // a blank asked URL counts as none
        {"Plain", "http://asked.test", 90},            // else the asked one
        {"n2", "http://asked.test", std::nullopt},     // measured as none
        {"n3", std::nullopt, std::nullopt},            // no entry
        {"n1", "http://missing.test", std::nullopt},   // no such URL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.testUrl.value_or("-").toStdString());
        EXPECT_EQ(container.read(getDelayProvider(DelayQuery{QString::fromLatin1(c.name), c.testUrl})), c.delay);
    }
}

// The patch is not passed on unchanged: ipv6 is forced off, and the tun settings are replaced by
// resolved ones, with autoRoute on and the route list emptied. The mixed port goes through as set.
TEST_F(CoreInputsTest, updateParamsKeepIpv6OffAndTheRealTun) {
    container.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.ipv6 = true;
        config.tun.autoRoute = false;
        config.tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
        config.mixedPort = 7899;
        return config;
    });
    const UpdateParams params = container.read(updateParamsProvider);
    EXPECT_FALSE(params.ipv6);
    EXPECT_TRUE(params.tun.autoRoute);
    EXPECT_TRUE(params.tun.routeAddress.empty());
    EXPECT_EQ(params.mixedPort, 7899);
}

TEST_F(CoreInputsTest, proxyAndTrayStatesReadOnlyTheirFields) {
    // The counters show whether a cell's dependants compute again, while the watches below show
    // whether its own value changed.
    auto proxy = countComputations(proxyStateProvider, QStringLiteral("proxyDependant"));
    auto tray = countComputations(trayStateProvider, QStringLiteral("trayDependant"));
    auto proxyCell = watch(proxyStateProvider);
    auto trayCell = watch(trayStateProvider);
    auto isStart = watch(isStartProvider);
    const int proxyRuns = proxy.count();
    const int trayRuns = tray.count();

    // Neither openLogs nor autoSetSystemDns belongs to these states. The second sits in the same
    // record as systemProxy and bypassDomain, so this also shows that dependence is per field and
    // not per record.
    updateApp([](AppSettingProps& app) { app.openLogs = true; });
    container.notifier(networkSettingProvider).update([](NetworkProps network) {
        network.autoSetSystemDns = !network.autoSetSystemDns;
        return network;
    });
    EXPECT_EQ(proxy.count(), proxyRuns);
    EXPECT_EQ(tray.count(), trayRuns);
    // Counts are not negative, so a zero sum means neither cell notified.
    EXPECT_EQ(proxyCell.count() + trayCell.count(), 0);

    // Zero still means running: isStart tests whether a run time is present, not whether it is
    // positive.
    container.notifier(runTimeProvider).setValue(0);
    EXPECT_TRUE(isStart.value());
    EXPECT_TRUE(proxyCell.value().isStart);
    EXPECT_TRUE(trayCell.value().isStart);
    container.notifier(runTimeProvider).setValue(5);  // the counter ticking changes neither
    EXPECT_EQ(isStart.count(), 1);
    EXPECT_EQ(proxyCell.count(), 1);
    // Clearing the run time is what stops it, so the proxy state compared further down is a
    // stopped one.
    container.notifier(runTimeProvider).setValue(std::nullopt);
    EXPECT_FALSE(isStart.value());

    updateApp([](AppSettingProps& app) {
        app.autoLaunch = true;
        app.locale = QStringLiteral("zh_CN");
        app.showTrayTitle = false;
    });
    container.notifier(networkSettingProvider).update([](NetworkProps network) {
        network.systemProxy = false;
        network.bypassDomain = {QStringLiteral("localhost")};
        return network;
    });
    container.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.mixedPort = 7777;
        config.tun.enable = true;
        config.mode = Mode::rule;
        return config;
    });
    // The brightness is an input of the tray state in its own right, next to the application,
    // network and config settings changed above.
    container.notifier(systemBrightnessProvider).setValue(Brightness::light);
    const ProxyState p = proxyCell.value();
    EXPECT_EQ(p, (ProxyState{false, false, {QStringLiteral("localhost")}, 7777}));
    const TrayState t = trayCell.value();
    EXPECT_EQ(t.mode, Mode::rule);
    EXPECT_EQ(t.port, 7777);
    EXPECT_TRUE(t.tunEnable);
    EXPECT_TRUE(t.autoLaunch);
    EXPECT_EQ(t.locale, QStringLiteral("zh_CN"));
    EXPECT_FALSE(t.showTrayTitle);
    EXPECT_FALSE(t.systemProxy);
    EXPECT_EQ(t.brightness, Brightness::light);
}

TEST_F(CoreInputsTest, overwriteTypeOfAMissingProfileIsStandard) {
    Profile scripted = profile(3);
    scripted.overwriteType = OverwriteType::script;
    setProfiles({scripted});
    auto type = watch(overwriteTypeProvider(3));
    EXPECT_EQ(type.value(), OverwriteType::script);
    // Removing the profile while the cell is watched must move it from script back to standard,
    // rather than leave the last known type. A null profile id gives the same answer.
    setProfiles({});
    EXPECT_EQ(type.value(), OverwriteType::standard);
    EXPECT_EQ(container.read(overwriteTypeProvider(std::nullopt)), OverwriteType::standard);
}

// The cell combines three values: whether the proxies page is shown, the sort number and the sort
// type. A change in one of them is one notification.
TEST_F(CoreInputsTest, needUpdateGroupsFollowsTheProxiesPageAndSorting) {
    auto need = watch(needUpdateGroupsProvider);
    auto& page = container.notifier(currentPageLabelProvider);
    page.setValue(PageLabel::tools);
    page.setValue(PageLabel::settings);
    // Moving between two pages that are not the proxies page leaves the first value false, so
    // nothing is told.
    EXPECT_EQ(need.count(), 0);
    page.setValue(PageLabel::proxies);
    EXPECT_EQ(need.count(), 1);
    EXPECT_TRUE(need.value().a);
    container.notifier(sortNumProvider).setValue(1);
    container.notifier(proxiesStyleSettingProvider).update([](ProxiesStyleProps style) {
        style.sortType = ProxiesSortType::delay;
        return style;
    });
    // The layout shares a record with the sort type but is not an input, so the count is 3 after
    // this: one for the page, one for the sort number and one for the sort type.
    container.notifier(proxiesStyleSettingProvider).update([](ProxiesStyleProps style) {
        style.layout = ProxiesLayout::tight;
        return style;
    });
    EXPECT_EQ(need.count(), 3);
    EXPECT_EQ(need.value(), (VM3<bool, int, ProxiesSortType>{true, 1, ProxiesSortType::delay}));
    // Leaving the page flips the first value back, which counts as a change too.
    page.setValue(PageLabel::logs);
    EXPECT_EQ(need.count(), 4);
}

// The databases outlive the container, whose kept setup states watch them.
struct DatabaseHolder {
    // Declared first and so destroyed last among these members: the folder is removed once both
    // databases are gone.
    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    // Stays empty except in the failed read test, which needs a second database while the first is
    // still alive.
    std::unique_ptr<Database> broken;
    RecordingLogSink log;
};

// The setup state over a real database file in a temporary folder.
class SetupStateTest : public DatabaseHolder, public DerivedStateTest {
protected:
    // Points the container at the file database and the recording log before a test reads a cell,
    // and stores script 5 so that a profile can refer to it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("database.sqlite"));
        database = std::make_unique<Database>([file] { return file; });
        // The profiles, scripts and rules come from the file through the database-backed cells.
        container.notifier(databaseProvider).setValue(database.get());
        container.notifier(stateLogSinkProvider).setValue(&log);
        ASSERT_TRUE(runTask(database->scripts.put(ScriptsCompanionExt::toCompanion(script()))));
    }

    static Rule rule(qint64 id) { return Rule{id, QStringLiteral("DOMAIN,r%1.test,DIRECT").arg(id), std::nullopt}; }
    // The time is a whole number of seconds, so the script read back from the table can equal this
    // one.
    static Script script() { return Script{5, QStringLiteral("s"), WallTime{std::chrono::seconds{1'700'000'000}}}; }
};

// The setup state joins a profile with the script and rules stored for it, and is built again when
// its rules change in the database.
TEST_F(SetupStateTest, gathersTheProfileAndFollowsItsAddedRules) {
    Profile p = profile(1);
    p.scriptId = 5;
    p.lastUpdateDate = WallTime{std::chrono::seconds{1'700'000'000}};  // the table keeps whole seconds
    held(profilesProvider).put(p);
    setCurrentProfile(1);
    // The second argument is the profile id, which ties rule 10 to profile 1.
    ASSERT_TRUE(runTask(database->rulesDao()._put(rule(10), 1)));

    auto current = watch(currentSetupStateProvider);
    EXPECT_EQ(current.value(), std::nullopt);  // loading
    ASSERT_TRUE(waitUntil([&] { return current.value().has_value(); }));
    // Kept as a copy, so the later state can be compared with the one from before the second rule.
    const SetupState first = *current.value();
    EXPECT_EQ(first.profileId, 1);
    // The state carries the date in milliseconds: 1'700'000'000 seconds times 1000.
    EXPECT_EQ(first.profileLastUpdateDate, 1'700'000'000'000);
    EXPECT_EQ(first.overwriteType, OverwriteType::standard);
    // The script is gathered although the overwrite type is standard.
    EXPECT_EQ(first.script, script());
    EXPECT_EQ(first.addedRules, std::vector<Rule>{rule(10)});

    // The write goes to the database and not through a cell, so the new state can come only from
    // the cells watching the table.
    ASSERT_TRUE(runTask(database->rulesDao()._put(rule(11), 1)));
    ASSERT_TRUE(waitUntil([&] { return current.value() && current.value()->addedRules.size() == 2; }));
    // An unchanged state needs no new setup; one more added rule is enough to need it.
    EXPECT_FALSE(SetupStateExt::needSetup(first, first));
    EXPECT_TRUE(SetupStateExt::needSetup(*current.value(), first));
}

TEST_F(SetupStateTest, membersStayAfterTheirWatchersLeave) {
    held(profilesProvider).put(profile(2));
    {
        auto member = watch(setupStateProvider(2));
        ASSERT_TRUE(waitUntil([&] { return member.value().value.has_value(); }));
        EXPECT_EQ(member.value().value->profileLastUpdateDate, std::nullopt);  // no lastUpdateDate
    }
    // Gives a disposal left for the event loop the chance to run, so the check below does not pass
    // merely by being early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(container.contains(setupStateProvider(2).name));
}

// No profile is a valid key of this family: it gives a finished state with empty fields instead of
// loading without end.
TEST_F(SetupStateTest, noneHasNoRulesAndNoProfileFields) {
    auto member = watch(setupStateProvider(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return member.value().value.has_value(); }));
    const SetupState none = *member.value().value;
    EXPECT_EQ(none.profileId, std::nullopt);
    EXPECT_EQ(none.profileLastUpdateDate, std::nullopt);
    EXPECT_EQ(none.overwriteType, OverwriteType::standard);
    EXPECT_TRUE(none.addedRules.empty());
    EXPECT_EQ(none.script, std::nullopt);
}

TEST_F(SetupStateTest, aFailedRuleReadIsLoggedAndGivesNoRules) {
    // The scripts come from the good file; then the rules are read through a folder where the
    // database file should be, so every statement fails.
    auto scripts = watch(scriptsProvider);
    // The scripts must be loaded before the database is swapped, and the watch is held so that
    // they stay in use.
    ASSERT_TRUE(waitUntil([&] { return scripts.value().value.has_value(); }));
    // SQLite cannot open a folder as a database file, which makes the failure certain without
    // touching the good file.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("blocked.sqlite")));
    const QString blocked = dir.filePath(QStringLiteral("blocked.sqlite"));
    broken = std::make_unique<Database>([blocked] { return blocked; });
    container.notifier(databaseProvider).setValue(broken.get());
    held(profilesProvider).put(profile(4));

    auto member = watch(setupStateProvider(4));
    // The state must still arrive: a failed read ends in an empty rule list and does not hold the
    // rest of the setup back.
    ASSERT_TRUE(waitUntil([&] { return member.value().value.has_value(); }));
    EXPECT_TRUE(member.value().value->addedRules.empty());
    EXPECT_EQ(member.value().value->profileId, 4);
    ASSERT_FALSE(log.startingWith(FAILED_RULES).isEmpty());
    // Being longer than the prefix shows that some error text was added after it.
    EXPECT_GT(log.startingWith(FAILED_RULES).first().size(), FAILED_RULES.size());
}

}  // namespace
