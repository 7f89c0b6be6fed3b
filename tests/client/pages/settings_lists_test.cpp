// The settings and tools lists, the application switches and the network rows over real
// settings cells, with the dialogs answered by the fake: which rows show when, the two naming
// schemes of the language row, what a choice or a dismissal writes, and that every switch
// writes its own field alone.

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "common/record.h"
#include "l10n/app_localizations.h"
#include "pages/application_setting/application_setting_view_model.h"
#include "pages/network/network_settings_model.h"
#include "pages/settings/settings_view_model.h"
#include "pages/tools/tools_view_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace settings_lists_test {

// Tests list, switch and network models over real provider cells, with a fake that records dialog
// requests and returns prepared answers. A test sets a cell or queues an answer, calls the model,
// then reads back the rows, the cell or the last request. With no answer queued, the dialog counts
// as dismissed and the cell keeps its value. Models are built after the cells, texts and dialogs
// they refer to and are destroyed before them. This helper reads one key from each row; a missing
// key gives an empty string, so positions still match the rows.
QStringList column(const QVariantList& rows, const char* key) {
    QStringList out;
    for (const QVariant& row : rows) {
        out << row.toMap().value(QString::fromLatin1(key)).toString();
    }
    return out;
}

class Lists : public ::testing::Test {
protected:
    Lists() { dialogs.navigator = true; }

    void setLocale(std::optional<QString> locale) {
        // The callback changes one field of the record it is given and returns the whole, so the
        // other settings keep their values.
        cells.notifier(appSettingProvider).update([&locale](AppSettingProps props) {
            props.locale = locale;
            return props;
        });
    }
    // The member pointer lets one helper write whichever bool field a test names.
    void setAppSetting(bool AppSettingProps::*field, bool value) {
        cells.notifier(appSettingProvider).update([field, value](AppSettingProps props) {
            props.*field = value;
            return props;
        });
    }
    std::optional<QString> locale() { return cells.read(appSettingProvider).locale; }
    SettingsListModel::Services services() {
        // Both callbacks write to one list, so a test can check the order of page requests and the
        // tool's start together; the marker `<loopback>` keeps the tool apart from the routes.
        return {.cells = cells,
                .texts = texts,
                .dialogs = dialogs,
                .open = [this](const QString& route) { opened << route; },
                .startLoopbackTool = [this] { opened << QStringLiteral("<loopback>"); }};
    }

    ProviderContainer cells;
    AppLocalizations texts;
    FakeDialogService dialogs;
    QStringList opened;
    // A plain flag, not a cell: changing it notifies nobody, and a model sees it only when it
    // calls its session callback.
    bool session = false;
};

TEST_F(Lists, SettingsRowsFollowTheSessionAtTheNextBuildAndDeveloperModeAtOnce) {
    // The callback reads the fixture's flag at the time of the call, so the test can sign in after
    // the model is built.
    SettingsViewModel model(services(), [this] { return session; });
    const QStringList signedOut{"Language", "Theme", "Hotkey Management", "Loopback unlock tool", "Application",
                                "Emergency recovery", "Runtime log"};
    EXPECT_EQ(column(model.settingsRows(), "title"), signedOut);
    EXPECT_EQ(column(model.otherRows(), "title"), QStringList{"About"});
    EXPECT_EQ(model.title(), QStringLiteral("Settings"));
    // The window is wider than 600: no More section.
    cells.notifier(viewSizeProvider).setValue(ViewSize{760, 760});
    EXPECT_TRUE(model.moreRows().isEmpty());

    // Signing in shows nothing until the list is built again.
    session = true;
    // A write that does not rebuild these rows. With the session already on, a rebuild here would
    // add Devices and fail the next check.
    setAppSetting(&AppSettingProps::openLogs, true);
    EXPECT_EQ(column(model.settingsRows(), "title"), signedOut);
    // Developer mode does rebuild the list, and that build asks for the session again.
    setAppSetting(&AppSettingProps::developerMode, true);
    QStringList signedIn = signedOut;
    // Index 5 puts Devices between Application and Emergency recovery.
    signedIn.insert(5, QStringLiteral("Devices"));
    EXPECT_EQ(column(model.settingsRows(), "title"), signedIn);
    EXPECT_EQ(column(model.otherRows(), "title"), (QStringList{"Developer mode", "About"}));
    EXPECT_EQ(column(model.otherRows(), "subtitle"), (QStringList{"", ""}));
    // The runtime log stays whatever openLogs says.
    setAppSetting(&AppSettingProps::openLogs, false);
    setAppSetting(&AppSettingProps::developerMode, false);
    // Leaving developer mode builds the list once more. The session is still on, so Devices stays
    // while the Developer mode row goes.
    EXPECT_EQ(column(model.settingsRows(), "title"), signedIn);
    EXPECT_EQ(column(model.otherRows(), "title"), QStringList{"About"});

    // Each row asks for its own page; the loopback row starts the tool.
    for (const QString& action : column(model.settingsRows(), "action")) {
        // The language row is left out because it leads to a dialog, which the next tests cover.
        if (action != QLatin1String("language")) {
            model.activate(action);
        }
    }
    // Seven entries for eight rows, as language was skipped. Actions are separate from titles:
    // Devices asks for deviceManagement.
    EXPECT_EQ(opened, (QStringList{"theme", "hotKey", "<loopback>", "applicationSetting", "deviceManagement", "rescueImport", "logs"}));
}

TEST_F(Lists, SettingsLanguageRowUsesFixedNames) {
    SettingsViewModel model(services(), [] { return false; });
    // A listed language shows its own name, and a tag outside the list, such as de or zh_Hans_CN,
    // shows as it is stored. The four-part a_b_c_d is malformed and falls back to following the
    // system.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {std::nullopt, "Follow system"}, {QStringLiteral("ja"), "日本語"}, {QStringLiteral("zh_TW"), "繁體中文"},
        {QStringLiteral("de"), "de"},     {QStringLiteral("a_b_c_d"), "Follow system"},
        {QStringLiteral("zh_Hans_CN"), "zh_Hans_CN"},
    };
    for (const auto& [stored, subtitle] : cases) {
        setLocale(stored);
        EXPECT_EQ(model.settingsRows().first().toMap().value("subtitle").toString(), QString::fromUtf8(subtitle))
            << stored.value_or(QStringLiteral("none")).toStdString();
    }

    // The dialog's names are the same in every interface language; "de" marks nothing,
    // a malformed tag marks following the system.
    const QStringList names{"Follow system", "English", "فارسی", "日本語", "Русский", "简体中文", "繁體中文"};
    const std::pair<std::optional<QString>, QVariant> marks[] = {
        {QStringLiteral("de"), QStringLiteral("de")}, {QStringLiteral("a_b_c_d"), QVariant()}, {QStringLiteral("ru"), QStringLiteral("ru")}};
    for (const auto& [stored, current] : marks) {
        setLocale(stored);
        // No answer is queued, so the call only records what was asked and the stored tag stays
        // for the checks below.
        ASSERT_TRUE(runTask(model.chooseLanguage()));
        const OptionsRequest& asked = dialogs.optionsRequests.back();
        EXPECT_EQ(asked.title, QStringLiteral("Language"));
        EXPECT_EQ(asked.current, current);
        // de is passed as the current value though no option carries it, so the search gives -1
        // and no option is marked.
        EXPECT_EQ(asked.options.indexOf(asked.current), stored == QStringLiteral("de") ? -1 : asked.options.indexOf(current));
        QStringList expected = names;
        // Under Russian texts only the first entry is translated; the language names must stay as
        // they were.
        if (stored == QStringLiteral("ru")) {
            texts.load(QStringLiteral("ru"));
            ASSERT_TRUE(runTask(model.chooseLanguage()));
            expected[0] = texts.followSystemLang();
            // Shows that the Russian texts were really loaded; with English still in place the
            // comparison below would prove nothing.
            EXPECT_NE(expected[0], QStringLiteral("Follow system"));
        }
        // Takes the last request afresh, since the Russian case has asked a second time.
        EXPECT_EQ(dialogs.optionsRequests.back().texts, expected);
    }
}

TEST_F(Lists, OnlyAChosenLanguageIsWrittenAndTheRowsFollowTheTexts) {
    SettingsViewModel model(services(), [] { return false; });
    setLocale(QStringLiteral("ja"));
    // Dismissed: nothing, though the dialog's none also means following the system.
    dialogs.optionsAnswers = {OptionsResult{}};
    ASSERT_TRUE(runTask(model.chooseLanguage()));
    EXPECT_EQ(locale(), QStringLiteral("ja"));
    // The first field tells a choice from a dismissal. A choice with no value means following the
    // system, so it must clear the stored ja.
    dialogs.optionsAnswers = {OptionsResult{true, std::nullopt}};
    ASSERT_TRUE(runTask(model.chooseLanguage()));
    EXPECT_EQ(locale(), std::nullopt);
    dialogs.optionsAnswers = {OptionsResult{true, QVariant(QStringLiteral("zh_CN"))}};
    ASSERT_TRUE(runTask(model.chooseLanguage()));
    EXPECT_EQ(locale(), QStringLiteral("zh_CN"));

    // The root follows the setting by loading the texts; the list follows the texts.
    QSignalSpy rebuilt(&model, &SettingsListModel::rowsChanged);
    // The test does the root's part here: writing the locale to its cell does not load the texts
    // by itself.
    texts.load(QStringLiteral("zh_CN"));
    // At least one, as a single load may tell of the change more than once.
    EXPECT_GE(rebuilt.count(), 1);
    EXPECT_EQ(model.title(), texts.settings());
    EXPECT_EQ(model.settingsRows().at(1).toMap().value("title").toString(), texts.theme());
    // Without this, the title checks above would also pass if the texts had stayed English.
    EXPECT_NE(texts.theme(), QStringLiteral("Theme"));
    // This name comes from the fixed list, not from the loaded texts.
    EXPECT_EQ(model.settingsRows().first().toMap().value("subtitle").toString(), QStringLiteral("简体中文"));
}

TEST_F(Lists, ToolsListHasBackupAndAMoreSectionThatFollowsOpenLogs) {
    session = true;
    // This model is given no session callback, so the signed-in flag adds no Devices row.
    ToolsViewModel model(services());
    // A width of exactly 600 still shows the More section; 760, set at the end, hides it.
    cells.notifier(viewSizeProvider).setValue(ViewSize{600, 760});
    EXPECT_EQ(model.title(), QStringLiteral("Tools"));
    EXPECT_EQ(column(model.settingsRows(), "title"),
              (QStringList{"Language", "Theme", "Backup and Restore", "Hotkey Management", "Loopback unlock tool", "Application",
                           "Emergency recovery"}));
    EXPECT_EQ(column(model.moreRows(), "title"), (QStringList{"Connections", "Share", "Settings"}));
    EXPECT_EQ(column(model.moreRows(), "icon"), (QStringList{"cable", "ios_share", "settings"}));

    // Only the More section rebuilds on the more-tools state.
    QSignalSpy rows(&model, &SettingsListModel::rowsChanged);
    setAppSetting(&AppSettingProps::openLogs, true);
    EXPECT_EQ(column(model.moreRows(), "title"), (QStringList{"Connections", "Share", "Settings", "Logs"}));
    setAppSetting(&AppSettingProps::openLogs, false);
    EXPECT_EQ(column(model.moreRows(), "title"), (QStringList{"Connections", "Share", "Settings"}));
    EXPECT_EQ(rows.count(), 0);
    // Rows of the More section go through the same activate call as the main ones.
    model.activate(QStringLiteral("settings"));
    EXPECT_EQ(opened, QStringList{"settings"});

    cells.notifier(viewSizeProvider).setValue(ViewSize{760, 760});
    EXPECT_TRUE(model.moreRows().isEmpty());
}

TEST_F(Lists, ToolsLanguageRowUsesTheCatalogue) {
    // The interface in English, as the frame loads it at start.
    texts.load(QStringLiteral("en"));
    ToolsViewModel model(services());
    // Here the names come from the loaded texts. fa and zh_TW have no entry there, so the bare tag
    // is shown.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {std::nullopt, "Default"}, {QStringLiteral("en"), "English"}, {QStringLiteral("fa"), "fa"}, {QStringLiteral("zh_TW"), "zh_TW"}};
    for (const auto& [stored, subtitle] : cases) {
        setLocale(stored);
        EXPECT_EQ(model.settingsRows().first().toMap().value("subtitle").toString(), QString::fromUtf8(subtitle));
    }
    setLocale(std::nullopt);
    ASSERT_TRUE(runTask(model.chooseLanguage()));
    EXPECT_EQ(dialogs.optionsRequests.back().texts,
              (QStringList{"Default", "English", "fa", "Japanese", "Russian", "Simplified Chinese", "zh_TW"}));
    dialogs.optionsAnswers = {OptionsResult{true, std::nullopt}};
    // A language is stored first, because the cell is already empty and clearing it would
    // otherwise leave nothing to see.
    setLocale(QStringLiteral("ja"));
    ASSERT_TRUE(runTask(model.chooseLanguage()));
    EXPECT_EQ(locale(), std::nullopt);
}

TEST_F(Lists, ScrollPositionOutlivesRebuilds) {
    SettingsViewModel model(services(), [] { return false; });
    model.setScrollPosition(120);
    // This write rebuilds the rows, so the position has to be kept apart from them.
    setAppSetting(&AppSettingProps::developerMode, true);
    EXPECT_EQ(model.scrollPosition(), 120);
}

class ApplicationSwitches : public Lists {
protected:
    int clears = 0;
};

TEST_F(ApplicationSwitches, EachSwitchWritesAndTellsOfItsOwnFieldAlone) {
    // `clears` counts the calls that release the pins.
    ApplicationSettingViewModel model({.cells = cells, .clearAutoGroupPin = [this] { ++clears; }});
    // Each string serves twice: as the name of the model's property and as the key in the stored
    // record's JSON.
    const char* fields[] = {"minimizeOnExit", "autoLaunch", "silentLaunch", "autoRun", "smartSwitchNode", "openLogs",
                            "closeConnections", "onlyStatisticsProxy"};
    for (const char* field : fields) {
        const QMetaProperty property = model.metaObject()->property(model.metaObject()->indexOfProperty(field));
        ASSERT_TRUE(property.isValid()) << field;
        // Flipping the present value makes each write a real change, whatever the field's default
        // is.
        const bool before = property.read(&model).toBool();
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        // One spy for each switch, made before the write, so a signal sent for the wrong field is
        // caught as well as a missing one.
        for (const char* other : fields) {
            const QMetaProperty p = model.metaObject()->property(model.metaObject()->indexOfProperty(other));
            spies.push_back(std::make_unique<QSignalSpy>(&model, p.notifySignal()));
        }
        // Taken anew in each round, since the earlier flips stay in the cell.
        AppSettingProps expected = cells.read(appSettingProvider);
        model.set(QString::fromLatin1(field), !before);
        EXPECT_EQ(property.read(&model).toBool(), !before) << field;
        for (std::size_t i = 0; i < spies.size(); ++i) {
            // Comparing the pointers is enough, as `field` is itself an element of this array.
            EXPECT_EQ(spies[i]->count(), fields[i] == field ? 1 : 0) << field << " told " << fields[i];
        }
        // Only that field differs.
        const Json written = record::toJson(cells.read(appSettingProvider));
        // As JSON the record can be changed by field name, and comparing the whole shows that the
        // other keys kept their values.
        Json wanted = record::toJson(expected);
        wanted[field] = !before;
        EXPECT_EQ(written, wanted) << field;
    }
    // Turning the auto-switch off released the pins; turning it on again does nothing more.
    EXPECT_EQ(clears, 1);
    model.set(QStringLiteral("smartSwitchNode"), true);
    EXPECT_EQ(clears, 1);

    // A change from elsewhere shows at once.
    QSignalSpy autoLaunch(&model, &ApplicationSettingViewModel::autoLaunchChanged);
    // The loop left autoLaunch on, so this is a real change, made through the cell and not the
    // model.
    setAppSetting(&AppSettingProps::autoLaunch, false);
    EXPECT_EQ(autoLaunch.count(), 1);
    EXPECT_FALSE(model.autoLaunch());
}

TEST_F(ApplicationSwitches, AStoredRecordWithoutKeysShowsTheirDefaults) {
    // The record holds autoRun alone. Of the missing keys, minimizeOnExit, smartSwitchNode and
    // closeConnections default to on and the other four to off.
    cells.notifier(appSettingProvider).setValue(AppSettingProps::fromJson(Json::parse(R"({"autoRun":true})")));
    ApplicationSettingViewModel model({.cells = cells, .clearAutoGroupPin = [] {}});
    EXPECT_TRUE(model.minimizeOnExit());
    EXPECT_TRUE(model.smartSwitchNode());
    EXPECT_TRUE(model.closeConnections());
    EXPECT_TRUE(model.autoRun());
    EXPECT_FALSE(model.autoLaunch());
    EXPECT_FALSE(model.silentLaunch());
    EXPECT_FALSE(model.openLogs());
    EXPECT_FALSE(model.onlyStatisticsProxy());
}

class NetworkRows : public Lists {
protected:
    // As a member of the derived fixture it is built after the cells, texts and dialogs of the
    // base and destroyed before them.
    NetworkSettingsModel model{{.cells = cells, .texts = texts, .dialogs = dialogs}};
};

TEST_F(NetworkRows, TunWritesKeepTheRestOfTheSection) {
    // The fields are filled with values of their own, so a write that rebuilt the section from
    // defaults would lose them and show up in the comparison.
    cells.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.tun.device = QStringLiteral("utun9");
        config.tun.autoRoute = true;
        config.tun.dnsHijack = {QStringLiteral("1.1.1.1:53")};
        config.tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
        return config;
    });
    Tun expected = cells.read(patchClashConfigProvider).tun;
    QSignalSpy stack(&model, &NetworkSettingsModel::tunStackChanged);
    // On, off and on again: each step is a write to the whole section, and none may lose the rest.
    model.setTunEnable(true);
    model.setTunEnable(false);
    model.setTunEnable(true);
    expected.enable = true;
    EXPECT_EQ(cells.read(patchClashConfigProvider).tun, expected);
    EXPECT_TRUE(model.tunEnable());
    // Three writes to the same section, yet the stack did not change, so its own signal must stay
    // silent.
    EXPECT_EQ(stack.count(), 0);

    // The stack: its stored name, the three in order, a dismissal writing nothing.
    EXPECT_EQ(model.tunStack(), QStringLiteral("mixed"));
    ASSERT_TRUE(runTask(model.doChooseStack()));
    const OptionsRequest& asked = dialogs.optionsRequests.back();
    EXPECT_EQ(asked.title, QStringLiteral("Stack mode"));
    EXPECT_EQ(asked.texts, (QStringList{"gvisor", "system", "mixed"}));
    // mixed, the current stack, is third in the list and so has index 2.
    EXPECT_EQ(asked.options.indexOf(asked.current), 2);
    EXPECT_EQ(cells.read(patchClashConfigProvider).tun, expected);
    // The dialog answers with the name; the model has to turn it into the enum value before
    // storing it.
    dialogs.optionsAnswers = {OptionsResult{true, QVariant(QStringLiteral("gvisor"))}};
    ASSERT_TRUE(runTask(model.doChooseStack()));
    expected.stack = TunStack::gvisor;
    EXPECT_EQ(cells.read(patchClashConfigProvider).tun, expected);
    EXPECT_EQ(model.tunStack(), QStringLiteral("gvisor"));
    EXPECT_EQ(stack.count(), 1);
}

TEST_F(NetworkRows, TheTwoSystemProxySwitchesAreIndependent) {
    // Each cell has a systemProxy field of its own. Both records are copied first, so that a write
    // to one can be checked against the whole of the other.
    const NetworkProps network = cells.read(networkSettingProvider);
    const VpnProps vpn = cells.read(vpnSettingProvider);
    model.setSystemProxy(false);
    EXPECT_EQ(cells.read(networkSettingProvider).systemProxy, false);
    EXPECT_EQ(cells.read(vpnSettingProvider), vpn);
    model.setVpnSystemProxy(false);
    model.setVpnEnable(false);
    VpnProps expectedVpn = vpn;
    expectedVpn.systemProxy = false;
    expectedVpn.enable = false;
    EXPECT_EQ(cells.read(vpnSettingProvider), expectedVpn);
    NetworkProps expectedNetwork = network;
    expectedNetwork.systemProxy = false;
    // Checked again after the two VPN writes, which must not have reached the network record.
    EXPECT_EQ(cells.read(networkSettingProvider), expectedNetwork);
    EXPECT_FALSE(model.systemProxy());
    EXPECT_FALSE(model.vpnSystemProxy());
    EXPECT_FALSE(model.vpnEnable());
}

TEST_F(NetworkRows, TheBypassListIsStoredAsThePageClosesWithIt) {
    const std::vector<QString> defaults = cells.read(networkSettingProvider).bypassDomain;
    ASSERT_EQ(defaults.size(), 17U);
    // Closed without a list: nothing.
    ASSERT_TRUE(runTask(model.doEditBypassDomain()));
    EXPECT_EQ(dialogs.listRequests.back().title, QStringLiteral("Bypass domain"));
    EXPECT_EQ(dialogs.listRequests.back().items.size(), 17);
    EXPECT_EQ(cells.read(networkSettingProvider).bypassDomain, defaults);
    dialogs.listAnswers = {QStringList{"b.example", "a.example"}};
    ASSERT_TRUE(runTask(model.doEditBypassDomain()));
    // The list is stored in the order given, b before a, without sorting.
    EXPECT_EQ(cells.read(networkSettingProvider).bypassDomain, (std::vector<QString>{"b.example", "a.example"}));
    // An empty list is still an answer and clears the setting, unlike closing without a list,
    // which kept all 17 defaults.
    dialogs.listAnswers = {QStringList{}};
    ASSERT_TRUE(runTask(model.doEditBypassDomain()));
    EXPECT_TRUE(cells.read(networkSettingProvider).bypassDomain.empty());
}

TEST_F(NetworkRows, SheetsOpenWithTheirContent) {
    runTask(model.openTunSheet());
    runTask(model.openSystemProxySheet());
    runTask(model.openVpnSheet());
    // Fatal on purpose: the lines below index into the three recorded sheets.
    ASSERT_EQ(dialogs.sheets.size(), 3U);
    EXPECT_EQ(dialogs.sheets[0].content.fileName(), QStringLiteral("TunSheet.qml"));
    EXPECT_EQ(dialogs.sheets[1].content.fileName(), QStringLiteral("SystemProxySheet.qml"));
    EXPECT_EQ(dialogs.sheets[2].content.fileName(), QStringLiteral("VpnSheet.qml"));
    // The sheet has to work on this very model, so the pointer itself is compared.
    EXPECT_EQ(dialogs.sheets[2].properties.value("model").value<QObject*>(), &model);
}

}  // namespace settings_lists_test
