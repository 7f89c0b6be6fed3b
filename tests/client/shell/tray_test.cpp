/*
 * Builds the tray from hand-made states and reads the result back from a fake host: icon, tooltip
 * and menu. `update` does the work, turning a state and the current status into those three and
 * giving every menu entry an identifier. `runMenuItem` takes such an identifier back and runs the
 * matching action, which a recorder notes down. The static choices of icon and primary group, and
 * the rule for the status tone, are also checked directly.
 */
#include "shell/tray.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include "shell/tray_texts.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_tray_host.h"
#include "support/fake_window_rig.h"
#include "support/harness.h"

namespace {

// The default type stands for an ordinary node; tests pass another type where the tray treats a
// member differently.
Proxy node(const QString& name, const QString& type = QStringLiteral("Shadowsocks")) { return Proxy{name, type, std::nullopt}; }

// Fields not set here keep their defaults. Without `now` the group has no current member.
Group group(const QString& name, GroupType type, std::vector<Proxy> all, std::optional<QString> now = std::nullopt) {
    Group g;
    g.name = name;
    g.type = type;
    g.all = std::move(all);
    g.now = std::move(now);
    return g;
}

// A started state with everything else at its default, such as TUN off.
TrayState running(std::vector<Group> groups = {}) {
    TrayState state;
    state.isStart = true;
    state.groups = std::move(groups);
    return state;
}

// Another language, to see the menu follow the locale.
class TestTexts final : public TrayTexts {
public:
    // The application loads its language before it makes the tray; the mode names come from it.
    TestTexts() { localizations.load(QStringLiteral("en")); }
    // One key has a German text and the others fall through to English, enough to see whether a
    // rebuild asks for its texts again.
    QString text(const QString& key) const override {
        return german && key == QStringLiteral("show") ? QStringLiteral("Anzeigen") : english.text(key);
    }
    // Has to stay above `english`, which is built from it. Both exist by the time the
    // constructor's body loads the language.
    AppLocalizations localizations;
    LocalizedTrayTexts english{localizations};
    bool german = false;
};

struct TrayFixture : ::testing::Test, FakeWindowRig {
    FakeTrayHost host;
    TestTexts texts;
    FakeTrayStatus status;
    RecordingShellActions actions;
    Tray tray{host, texts, status, actions, window};

    // Updates the tray and returns the tooltip the host was left with. It uses `EXPECT_TRUE`
    // because a fatal assertion needs a function that returns nothing.
    QString tooltip(const TrayState& state) {
        EXPECT_TRUE(runTask(tray.update(state)));
        return host.toolTip;
    }
    // Writes separators as "-", so one list comparison covers both the order and the grouping of
    // the menu.
    QStringList labels() const {
        QStringList out;
        for (const auto& entry : host.menu) {
            out << (entry.kind == TrayMenuEntry::Kind::separator ? QStringLiteral("-") : entry.label);
        }
        return out;
    }
    // Finds the first top-level entry with this label, or null; items inside a submenu are not
    // searched. The pointer leads into the host's menu, so look the entry up again after an
    // `update`.
    const TrayMenuEntry* entry(const QString& label) const {
        for (const auto& e : host.menu) {
            if (e.label == label) {
                return &e;
            }
        }
        return nullptr;
    }
};

TEST_F(TrayFixture, IconsFollowRunningAndTunAndAllLoad) {
    // The arguments are running, then TUN. TUN makes no difference to the icon while stopped; once
    // running it picks `status_3` instead of `status_2`.
    EXPECT_EQ(Tray::getTryIcon(false, true), QStringLiteral("assets/images/icon/status_1.ico"));
    EXPECT_EQ(Tray::getTryIcon(true, true), QStringLiteral("assets/images/icon/status_3.ico"));
    EXPECT_EQ(Tray::getTryIcon(true, false), QStringLiteral("assets/images/icon/status_2.ico"));
    // The ":/" prefix reads from the resources built into the program, so a file left out of them,
    // or one Qt can't decode, fails here.
    for (const auto& path : {Tray::getTryIcon(false, false), Tray::getTryIcon(true, true), Tray::getTryIcon(true, false)}) {
        QImage image(QStringLiteral(":/") + path);
        EXPECT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_FALSE(QIcon(QStringLiteral(":/") + path).isNull());
    }
    TrayState state = running();
    state.tunEnable = true;
    ASSERT_TRUE(runTask(tray.update(state)));
    EXPECT_EQ(host.icon, QStringLiteral("assets/images/icon/status_3.ico"));
}

TEST_F(TrayFixture, TooltipOfTheConnectionState) {
    EXPECT_EQ(tooltip(TrayState{}), QStringLiteral("Vemra VPN \u2014 Disconnected"));
    // Without groups there is no node to name, so the tooltip ends after the state.
    EXPECT_EQ(tooltip(running()), QStringLiteral("Vemra VPN \u2014 Connected"));

    const auto groups = std::vector{group(QStringLiteral("Proxy"), GroupType::Selector,
                                          {node(QStringLiteral("Auto"), QStringLiteral("URLTest")), node(QStringLiteral("HK"))},
                                          QStringLiteral("HK"))};
    EXPECT_EQ(tooltip(running(groups)), QStringLiteral("Vemra VPN \u2014 Connected \u00B7 HK"));

    TrayState chosen = running(groups);
    // The user's choice in `selectedMap` wins over the group's `now`: HK is current, yet the
    // tooltip names Auto, shown as "Auto select".
    chosen.selectedMap[QStringLiteral("Proxy")] = QStringLiteral("Auto");
    EXPECT_EQ(tooltip(chosen), QStringLiteral("Vemra VPN \u2014 Connected \u00B7 Auto select"));

    // A chosen name that is not among the group's members is still shown, as it stands.
    chosen.selectedMap[QStringLiteral("Proxy")] = QStringLiteral("Gone");
    EXPECT_EQ(tooltip(chosen), QStringLiteral("Vemra VPN \u2014 Connected \u00B7 Gone"));
}

TEST_F(TrayFixture, TooltipFollowsTheToneOnlyWithProbeConfirmation) {
    struct Case {
        ConnectFlowPhase phase;
        bool switching;
        bool lineHint;
        const char* withConfirmation;
    };
    // The third row shows that a line hint alone turns `connected` into a data issue. The two
    // `checking` rows differ only in `switching`, which decides between the texts for switching
    // and connecting.
    const Case cases[] = {
        {ConnectFlowPhase::failed, false, false, "Vemra VPN \u2014 Connection issue"},
        {ConnectFlowPhase::degraded, false, false, "Vemra VPN \u2014 Connected \u00B7 data issue"},
        {ConnectFlowPhase::connected, false, true, "Vemra VPN \u2014 Connected \u00B7 data issue"},
        {ConnectFlowPhase::checking, true, false, "Vemra VPN \u2014 Switching to a healthier node\u2026"},
        {ConnectFlowPhase::checking, false, false, "Vemra VPN \u2014 Connecting..."},
        {ConnectFlowPhase::idle, false, false, "Vemra VPN \u2014 Connected"},
    };
    for (const auto& c : cases) {
        status.phase = c.phase;
        status.switching = c.switching;
        status.hint = c.lineHint ? std::optional(LineHint::suspect) : std::nullopt;
        status.probeConfirm = true;
        EXPECT_EQ(tooltip(running()), QString::fromUtf8(c.withConfirmation));
        // The same phase and hint without confirmation must read as plainly connected, even when
        // the phase is `failed`.
        status.probeConfirm = false;
        EXPECT_EQ(tooltip(running()), QStringLiteral("Vemra VPN \u2014 Connected"));
    }
}

TEST_F(TrayFixture, PrimaryGroupSkipsGlobalWhileAnotherSelectorExists) {
    const auto global = group(QStringLiteral("GLOBAL"), GroupType::Selector, {node(QStringLiteral("A"))});
    const auto urlTest = group(QStringLiteral("Auto"), GroupType::URLTest, {node(QStringLiteral("B"))});
    const auto proxy = group(QStringLiteral("Proxy"), GroupType::Selector, {node(QStringLiteral("C"))});
    // A selector other than GLOBAL comes first, wherever it stands in the list. Without one, the
    // URL test group is taken before GLOBAL, which is left for when it is alone. The lists here
    // are temporaries, so each result is read before its statement ends.
    EXPECT_EQ(Tray::primaryGroup({global, urlTest, proxy})->name, QStringLiteral("Proxy"));
    EXPECT_EQ(Tray::primaryGroup({urlTest, global})->name, QStringLiteral("Auto"));
    EXPECT_EQ(Tray::primaryGroup({global})->name, QStringLiteral("GLOBAL"));
    EXPECT_EQ(Tray::primaryGroup({}), nullptr);
}

TEST_F(TrayFixture, MenuInOrder) {
    TrayState state = running({group(QStringLiteral("Proxy"), GroupType::Selector, {node(QStringLiteral("HK"))})});
    state.autoLaunch = true;
    ASSERT_TRUE(runTask(tray.update(state)));

    EXPECT_EQ(labels(), (QStringList{QStringLiteral("Show"), QStringLiteral("Disconnect"), QStringLiteral("-"),
                                     QStringLiteral("Select node"), QStringLiteral("Rule"), QStringLiteral("Global"),
                                     QStringLiteral("-"), QStringLiteral("Standard Mode"), QStringLiteral("Enhanced Mode (TUN)"),
                                     QStringLiteral("-"), QStringLiteral("Auto launch"), QStringLiteral("-"), QStringLiteral("Exit")}));
    EXPECT_TRUE(entry(QStringLiteral("Rule"))->checked);
    EXPECT_FALSE(entry(QStringLiteral("Global"))->checked);
    EXPECT_TRUE(entry(QStringLiteral("Standard Mode"))->checked);
    EXPECT_FALSE(entry(QStringLiteral("Enhanced Mode (TUN)"))->checked);
    EXPECT_TRUE(entry(QStringLiteral("Auto launch"))->checked);
    EXPECT_EQ(entry(QStringLiteral("Rule"))->kind, TrayMenuEntry::Kind::checkbox);
    EXPECT_EQ(entry(QStringLiteral("Show"))->kind, TrayMenuEntry::Kind::normal);
    // Separators are the only disabled entries; everything else can be chosen.
    for (const auto& e : host.menu) {
        EXPECT_EQ(e.disabled, e.kind == TrayMenuEntry::Kind::separator);
    }

    // Stopped and without groups, the menu offers "Connect" and has no "Select node" entry. Direct
    // mode has no item of its own, so neither mode is checked, while the TUN check follows its
    // setting even when stopped.
    TrayState stopped;
    stopped.mode = Mode::direct;
    stopped.tunEnable = true;
    ASSERT_TRUE(runTask(tray.update(stopped)));
    EXPECT_EQ(labels().mid(0, 5), (QStringList{QStringLiteral("Show"), QStringLiteral("Connect"), QStringLiteral("-"),
                                               QStringLiteral("Rule"), QStringLiteral("Global")}));
    EXPECT_FALSE(entry(QStringLiteral("Rule"))->checked);
    EXPECT_FALSE(entry(QStringLiteral("Global"))->checked);
    EXPECT_TRUE(entry(QStringLiteral("Enhanced Mode (TUN)"))->checked);
}

TEST_F(TrayFixture, NodeItemsOfferOnlyUserSelectableMembers) {
    // Of these five members only Auto and HK are offered. The `__wr:` name, the member of type
    // Direct and the last entry are left out of the submenu.
    TrayState state = running({group(QStringLiteral("Proxy"), GroupType::Selector,
                                     {node(QStringLiteral("Auto"), QStringLiteral("URLTest")), node(QStringLiteral("HK")),
                                      node(QStringLiteral("__wr:HK#2")), node(QStringLiteral("DIRECT"), QStringLiteral("Direct")),
                                      node(QString::fromUtf8("\u5269\u4f59\u6d41\u91cf: 10 GB"))},
                                     QStringLiteral("HK"))});
    ASSERT_TRUE(runTask(tray.update(state)));

    const auto* nodes = entry(QStringLiteral("Select node"));
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(nodes->kind, TrayMenuEntry::Kind::submenu);
    ASSERT_EQ(nodes->items.size(), 2U);
    EXPECT_EQ(nodes->items[0].label, QStringLiteral("Auto select"));
    EXPECT_FALSE(nodes->items[0].checked);
    EXPECT_EQ(nodes->items[1].label, QStringLiteral("HK"));
    // The check follows the group's `now`, here HK, as nothing is set in `selectedMap`.
    EXPECT_TRUE(nodes->items[1].checked);

    ASSERT_TRUE(tray.runMenuItem(nodes->items[0].identifier));
    // The label reads "Auto select", but the action gets the group's and member's real names.
    EXPECT_EQ(actions.calls.last(), QStringLiteral("changeProxy Proxy/Auto"));

    // When no member may be offered, the submenu itself is left out rather than shown empty.
    const TrayState onlyHidden = running({group(QStringLiteral("Proxy"), GroupType::Selector, {node(QStringLiteral("__wr:x"))})});
    ASSERT_TRUE(runTask(tray.update(onlyHidden)));
    EXPECT_EQ(entry(QStringLiteral("Select node")), nullptr);
}

TEST_F(TrayFixture, ChosenItemsRunTheirActionsAndUnknownOnesNothing) {
    ASSERT_TRUE(runTask(tray.update(running())));
    // Looks the label up in the current menu each time. A failed assertion in here ends only this
    // lambda, not the test.
    const auto run = [&](const QString& label) { ASSERT_TRUE(tray.runMenuItem(entry(label)->identifier)); };

    run(QStringLiteral("Show"));
    // "Show" goes to the window, not to the recorded actions, which is why eight chosen items
    // leave seven calls below.
    EXPECT_TRUE(waitUntil([&] { return native.visible == true; }));
    run(QStringLiteral("Disconnect"));
    run(QStringLiteral("Global"));
    run(QStringLiteral("Rule"));
    run(QStringLiteral("Enhanced Mode (TUN)"));
    run(QStringLiteral("Standard Mode"));
    run(QStringLiteral("Auto launch"));
    run(QStringLiteral("Exit"));

    // The two TUN items are told apart by the number passed on: 1 for enhanced, 0 for standard.
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("updateStart"), QStringLiteral("changeMode global"),
                                          QStringLiteral("changeMode rule"), QStringLiteral("setTakeoverMode 1"),
                                          QStringLiteral("setTakeoverMode 0"), QStringLiteral("updateAutoLaunch"),
                                          QStringLiteral("handleExit")}));
    // An identifier without an item is answered with false, which lets the caller tell a stray
    // click from one that ran.
    EXPECT_FALSE(tray.runMenuItem(-1));
    EXPECT_FALSE(tray.runMenuItem(entry(QStringLiteral("Exit"))->identifier + 1000));
}

TEST_F(TrayFixture, EachRebuildMakesNewIdentifiersAndForgetsTheOldMenu) {
    ASSERT_TRUE(runTask(tray.update(running())));
    const int oldExit = entry(QStringLiteral("Exit"))->identifier;
    ASSERT_TRUE(runTask(tray.update(running())));
    EXPECT_NE(entry(QStringLiteral("Exit"))->identifier, oldExit);
    // Identifiers are not reused between these two menus, so a late click from the old one is
    // refused instead of running whatever took its place.
    EXPECT_FALSE(tray.runMenuItem(oldExit));
}

TEST_F(TrayFixture, MenuTextsComeFromTheCurrentLanguage) {
    ASSERT_TRUE(runTask(tray.update(running())));
    EXPECT_EQ(host.menu.front().label, QStringLiteral("Show"));
    // The language changes between two updates with equal states; the second must still ask for
    // the texts again.
    texts.german = true;
    ASSERT_TRUE(runTask(tray.update(running())));
    EXPECT_EQ(host.menu.front().label, QStringLiteral("Anzeigen"));
}

TEST_F(TrayFixture, DestroyRemovesTheIcon) {
    ASSERT_TRUE(runTask(tray.update(running())));
    EXPECT_TRUE(host.shown);
    // `destroy` gives back a task as `update` does, and the icon is gone once that task has run.
    ASSERT_TRUE(runTask(tray.destroy()));
    EXPECT_FALSE(host.shown);
}

TEST(HomeStatusTone, Rule) {
    using P = ConnectFlowPhase;
    using T = HomeStatusTone;
    const std::optional<LineHint> none;
    const std::optional<LineHint> suspect = LineHint::suspect;
    // The last argument outranks the others here: false gives `off` although the phase is
    // `connected`. With it true, a false first argument gives `connecting`.
    EXPECT_EQ(homeStatusTone(true, none, true, P::connected, false), T::off);
    EXPECT_EQ(homeStatusTone(false, none, true, P::connected, true), T::connecting);
    // A false third argument hides both the hint and the phase, so even a suspect line with a
    // failed phase counts as `connected`.
    EXPECT_EQ(homeStatusTone(true, suspect, false, P::failed, true), T::connected);
    // From here confirmation is on. A suspect line lowers `connected` to `warning`; without a hint
    // the phase alone decides, and `idle` counts as connected.
    EXPECT_EQ(homeStatusTone(true, suspect, true, P::connected, true), T::warning);
    EXPECT_EQ(homeStatusTone(true, none, true, P::idle, true), T::connected);
    EXPECT_EQ(homeStatusTone(true, none, true, P::checking, true), T::verifying);
    EXPECT_EQ(homeStatusTone(true, none, true, P::degraded, true), T::warning);
    EXPECT_EQ(homeStatusTone(true, none, true, P::failed, true), T::failed);
}

}  // namespace
