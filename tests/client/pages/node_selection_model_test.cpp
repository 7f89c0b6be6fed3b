// The node page's model: filters that disappear, live reordering as moves, taps and pins, the
// VIP introduction once per account across restarts, and test all with its failure caught.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <stdexcept>

#include "app/app_context.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "pages/node_selection/node_selection_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "selection/node_tiers.h"
#include "selection/vip_lines.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/test_app.h"

namespace node_selection_model_test {
namespace {

Proxy node(const QString& name) { return Proxy{.name = name, .type = QStringLiteral("Shadowsocks")}; }

// Builds a selector holding "Auto" and then the given nodes in their order, plus the URLTest group
// that "Auto" names. For {"US 03", "Seoul 04"} the members are Auto, US 03, Seoul 04. Order
// matters, because nodes without latencies are shown in it.
std::vector<Group> groups(QStringList names) {
    std::vector<Proxy> members{Proxy{.name = QStringLiteral("Auto"), .type = QStringLiteral("URLTest")}};
    for (const QString& n : names) {
        members.push_back(node(n));
    }
    return {Group{.type = GroupType::Selector, .all = members, .hidden = false, .name = QStringLiteral("Proxy")},
            Group{.type = GroupType::URLTest, .all = {}, .hidden = false, .name = QStringLiteral("Auto")}};
}

QCoro::Task<void> done() { co_return; }
// The co_return after the throw is unreachable but makes this a coroutine. Without it the
// exception would leave the call itself; as written, it is kept in the task and comes out when the
// task is awaited.
QCoro::Task<void> failingTest() {
    throw std::runtime_error("core gone");
    co_return;
}
// Stands in for the preferences where a test does not need them: the task fails when awaited. The
// unreachable co_return has the same purpose as in failingTest.
QCoro::Task<Preferences*> noPreferences() {
    throw std::runtime_error("no preferences here");
    co_return nullptr;
}

// Reduces the rows to node names in display order, leaving out the automatic row, section labels
// and the introduction.
QStringList nodeOrder(const NodeRowsModel& rows) {
    QStringList out;
    for (const auto& row : rows.rows()) {
        if (row.kind == node_selection::RowKind::node) {
            out << row.name;
        }
    }
    return out;
}

// The model under test is real, while its actions are lambdas that append a line to calls. Tests
// compare that list to check which actions ran and in what order. The pin lambdas also write the
// setting, so the model sees its own request come back through the cells.
class NodeSelectionModelTest : public ::testing::Test {
protected:
    // The scope given here is the one make() hands to the model and the last test uses for its VIP
    // names; they must agree for the tiers to apply to this account.
    NodeSelectionModelTest() : tiers(noPreferences) {
        tiers.setScopeSource([] { return std::optional<QString>(QStringLiteral("vemra:42")); });
        cells.notifier(groupsProvider)
            .setValue(groups({QStringLiteral("🇸🇪 Sweden 01"), QStringLiteral("HK 02"), QStringLiteral("US 03"), QStringLiteral("Seoul 04")}));
    }

    // The gate comes from the caller so that two models can share one. Tests declare it before the
    // model, so it is destroyed after it. Membership and time are read through lambdas, which lets
    // a test change status or now after the model exists.
    std::unique_ptr<NodeSelectionModel> make(VipIntroGate& gate) {
        return std::make_unique<NodeSelectionModel>(NodeSelectionModel::Services{
            .cells = cells,
            .texts = texts,
            .tiers = tiers,
            .introGate = gate,
            .membership = [this] { return status; },
            .scope = [] { return std::optional<QString>(QStringLiteral("vemra:42")); },
            .freshRecord = {},
            .weightOf = {},
            .isAvoided = {},
            .delayTest =
                [this](std::vector<Proxy> nodes) {
                    // The call is recorded before the outcome is chosen, so a failing test still
                    // leaves its "test" line.
                    calls << QStringLiteral("test %1").arg(nodes.size());
                    return failTest ? failingTest() : done();
                },
            .recheckBlocked =
                [this](QStringList names) {
                    calls << QStringLiteral("recheck %1").arg(names.size());
                    return done();
                },
            .changeProxy = [this](const QString& group, const QString& n) { calls << group + QStringLiteral(" → ") + n; },
            .clearLockedNode =
                [this] {
                    calls << QStringLiteral("unpin");
                    setPinned(QString());
                },
            .setLockedNode =
                [this](const QString& n) {
                    calls << QStringLiteral("pin ") + n;
                    setPinned(n);
                },
            .openStore = [this] { calls << QStringLiteral("store"); },
            .notify = [this](const QString& text, int ms) { calls << QStringLiteral("%1 %2").arg(text).arg(ms); },
            .warn = [this](const QString& text) { calls << QStringLiteral("warn ") + text; },
            .now = [this] { return now; },
        });
    }
    // An empty name means no pin, which is what clearLockedNode passes.
    void setPinned(const QString& n) {
        cells.notifier(appSettingProvider).update([&n](AppSettingProps props) {
            props.lockedNode = n;
            return props;
        });
    }
    // The delay is filed under the default test URL, where the model looks when it orders the
    // rows.
    void setDelay(const QString& name, qint64 value) {
        cells.notifier(delayDataSourceProvider).setDelay(Delay{.name = name, .url = AppSettingProps::defaultTestUrl(), .value = value});
    }

    TestApp app;
    ProviderContainer cells;
    AppLocalizations texts;
    NodeTierStore tiers;
    MembershipStatus status = MembershipStatus::free;
    WallTime now{std::chrono::seconds{1773311700}};  // 2026-03-12 10:35 UTC
    QStringList calls;
    bool failTest = false;
};

// A chosen filter is remembered even while no node matches it: HK falls back to All when its node
// goes and returns with it. A new latency must then reorder the existing rows rather than rebuild
// the list.
TEST_F(NodeSelectionModelTest, AVanishedFilterShowsAllAndNewLatenciesMoveRows) {
    VipIntroGate gate(noPreferences);
    auto model = make(gate);
    auto* rows = qobject_cast<NodeRowsModel*>(model->rows());
    ASSERT_NE(rows, nullptr);
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);

    model->chooseFilter(QStringLiteral("HK"));
    EXPECT_EQ(model->shownKey(), QStringLiteral("HK"));
    cells.notifier(groupsProvider).setValue(groups({QStringLiteral("US 03"), QStringLiteral("Seoul 04")}));
    EXPECT_EQ(model->shownKey(), QStringLiteral("All"));
    cells.notifier(groupsProvider)
        .setValue(groups({QStringLiteral("US 03"), QStringLiteral("Seoul 04"), QStringLiteral("HK 02")}));
    EXPECT_EQ(model->shownKey(), QStringLiteral("HK"));  // the choice itself stayed
    // Back to All, so that three nodes are listed and there is an order to change.
    model->chooseFilter(QStringLiteral("All"));

    // The spies start after the filter and group changes, so they count just what the new latency
    // causes.
    QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    EXPECT_EQ(nodeOrder(model->rowModel()), (QStringList{QStringLiteral("US 03"), QStringLiteral("Seoul 04"), QStringLiteral("HK 02")}));
    setDelay(QStringLiteral("HK 02"), 80);
    EXPECT_EQ(nodeOrder(model->rowModel()), (QStringList{QStringLiteral("HK 02"), QStringLiteral("US 03"), QStringLiteral("Seoul 04")}));
    // The number of move signals is left open. What matters is that no reset occurs, since a view
    // loses its selection and its place in the list on a reset.
    EXPECT_GE(moved.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

// Pinning stores the pin, selects the node and then gives a notice. Tapping another row removes
// the pin before it changes the proxy, while tapping the pinned node leaves the pin alone.
TEST_F(NodeSelectionModelTest, TapsUnpinFirstAndPinsSelect) {
    VipIntroGate gate(noPreferences);
    auto model = make(gate);
    model->pin(QStringLiteral("HK 02"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("pin HK 02"), QStringLiteral("Proxy → HK 02"), QStringLiteral("Pinned · won't auto-switch 0")}));
    // The iterator points into the model's rows, so it is used up before the taps below change
    // them.
    const auto autoRow = std::find_if(model->rowModel().rows().begin(), model->rowModel().rows().end(),
                                      [](const auto& r) { return r.kind == node_selection::RowKind::automatic; });
    ASSERT_NE(autoRow, model->rowModel().rows().end());
    EXPECT_EQ(autoRow->subtitle, QStringLiteral("Paused · you pinned a node"));

    calls.clear();
    model->tapRow(QStringLiteral("HK 02"));  // the pinned node itself keeps its pin
    model->tapRow(QStringLiteral("Auto"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("Proxy → HK 02"), QStringLiteral("unpin"), QStringLiteral("Proxy → Auto")}));

    calls.clear();
    model->openStore();
    EXPECT_EQ(calls, QStringList{QStringLiteral("store")});
}

TEST_F(NodeSelectionModelTest, TestAllRunsOnceAndAFailureIsCaught) {
    VipIntroGate gate(noPreferences);
    auto model = make(gate);
    // testAll returns before the work is done; testing() turns false at the end, after a failure
    // too.
    model->testAll();
    ASSERT_TRUE(waitUntil([&] { return !model->testing(); }));
    // Four nodes are tested and rechecked, since "Auto" is not counted, and the notice comes last.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("test 4"), QStringLiteral("recheck 4"), QStringLiteral("Speed test done 1000")}));

    calls.clear();
    failTest = true;
    model->testAll();
    ASSERT_TRUE(waitUntil([&] { return !model->testing(); }));
    // After a failure there is the "test" line and the warning, with no recheck and no notice
    // between or after. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[1].startsWith(QStringLiteral("warn node page test all failed")));
}

TEST_F(NodeSelectionModelTest, TheUpdateLineFollowsTheCurrentProfile) {
    VipIntroGate gate(preferencesSourceOf(app.context().preferences()));
    auto model = make(gate);
    EXPECT_EQ(model->updatedAt(), QString());  // no current profile
    Profile profile{.id = 7, .url = QStringLiteral("gateway://subscription")};
    cells.notifier(profilesProvider).setValue({profile});
    cells.notifier(currentProfileIdProvider).setValue(profile.id);
    EXPECT_EQ(model->updatedAt(), QString());  // never updated
    // 30 minutes before 10:35 is 10:05 on the same day, so the time stands alone. The 24 hours
    // further down give 03-11 10:35, where the day is needed. The cell holds a copy of the
    // profile, so each change is set again.
    profile.lastUpdateDate = now - std::chrono::minutes(30);
    cells.notifier(profilesProvider).setValue({profile});
    EXPECT_EQ(model->updatedAt(), QStringLiteral("Node list updated 10:05"));  // the harness runs in UTC
    profile.lastUpdateDate = now - std::chrono::hours(24);
    cells.notifier(profilesProvider).setValue({profile});
    EXPECT_EQ(model->updatedAt(), QStringLiteral("Node list updated 03-11 10:35"));
}

// The gate decides whether an account may still see the introduction and records it under a key
// that ends in the account's scope. The test goes through a free account, a member, a second page
// and a second run.
TEST_F(NodeSelectionModelTest, AMemberSeesTheIntroOnceAcrossRestartsAndAFreeAccountNever) {
    NodeTierInfo info;
    info.vipNames.insert(QStringLiteral("US 03"));
    tiers.accept(QStringLiteral("vemra:42"), info);
    app.context().preferences().open();

    VipIntroGate gate(preferencesSourceOf(app.context().preferences()));
    // The explicit return type hands back the same gate; a plain deduced return would be a copy.
    const auto gate2 = [&gate]() -> VipIntroGate& { return gate; };
    {
        auto model = make(gate);
        EXPECT_FALSE(model->showIntro());  // free
        // Changing status signals nobody, so refresh() is needed for the model to read it again.
        // The wait follows because the gate answers asynchronously.
        status = MembershipStatus::member;
        model->refresh();
        ASSERT_TRUE(waitUntil([&] { return model->showIntro(); }));
        const auto& rows = model->rowModel().rows();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.kind == node_selection::RowKind::intro; }));
        model->closeIntro();
        EXPECT_FALSE(model->showIntro());
    }
    // Remembered in the preferences, which a later run reads.
    EXPECT_EQ(app.context().preferences().getBool(QStringLiteral("vip_lines_intro_seen.v1:vemra:42")), std::optional<bool>(true));
    // A second page of the same run does not show it again.
    auto second = make(gate2());
    EXPECT_FALSE(second->showIntro());

    // The next run: a gate of its own over the preferences file read afresh claims nothing.
    RecordingLogSink log;
    // New preferences over the same file hold nothing of the first run's memory, so a false claim
    // below must come from what was written to disk.
    Preferences reopened(app.context().preferences().filePath(), app.context().secureStore(), log);
    VipIntroGate nextRun(preferencesSourceOf(reopened));
    // The outer optional belongs to runTask and the value inside is the claim's answer: true for
    // the first claim of a scope, false from then on.
    EXPECT_EQ(runTask(nextRun.claim(QStringLiteral("vemra:42"))), std::optional(false));
    // Another account of that run is claimed once.
    EXPECT_EQ(runTask(nextRun.claim(QStringLiteral("vemra:43"))), std::optional(true));
    EXPECT_EQ(runTask(nextRun.claim(QStringLiteral("vemra:43"))), std::optional(false));
}

}  // namespace
}  // namespace node_selection_model_test
