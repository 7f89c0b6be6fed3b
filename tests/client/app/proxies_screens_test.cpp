// The proxy cards on a page and the proxies style sheet, drawn by the main window on xcb over the
// test application: the three delay forms in each card type, the bolt and the value text, the
// fit of each card type at two text scales, the sheet's sections and choices with their save,
// in light, dark and (the cards) Persian; the proxies list at scale with its pinned header
// mid-push, its empty state and the providers sheet; the proxies page with its overflowing tabs,
// its actions, style switch, search, floating test button and group sheet. Saves each picture
// where VEMRA_KIT_SHOTS points.

#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <cmath>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "qml_boot_fixture.h"
#include "shot_checks.h"
#include "controller/app_controller.h"
#include "controller/proxies_controller_ext.h"
#include "controller/state_controller_ext.h"
#include "models/profile.h"
#include "pages/proxies/providers_sheet_model.h"
#include "pages/proxies/proxies_list_model.h"
#include "pages/proxies/proxies_page_model.h"
#include "pages/proxies/proxies_tab_model.h"
#include "shell/picker.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/config.h"
#include "pages/proxies/proxies_setting_model.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "storage/preferences.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "theme/theme.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// The test pages are files beneath a directory fixed at build time, while the sheets come from the
// application's compiled resources; the two kinds need different url forms.
const QString CARDS_PAGE = QStringLiteral(VEMRA_APP_TEST_QML_DIR "/ProxyCardsPage.qml");
const QUrl SETTING_SHEET{QStringLiteral("qrc:/Vemra/Pages/Proxies/ProxiesSetting.qml")};
const QString LIST_PAGE = QStringLiteral(VEMRA_APP_TEST_QML_DIR "/ProxiesListPage.qml");
const QUrl PROVIDERS_SHEET{QStringLiteral("qrc:/Vemra/Pages/Proxies/ProvidersSheet.qml")};
const QString PROXIES_PAGE = QStringLiteral(VEMRA_APP_TEST_QML_DIR "/ProxiesPage.qml");

// Base of the fixtures below. Choices made on a card go to the real controller, but a delay test
// is only recorded, so the tests play the part of its result themselves.
class ProxiesScreensTest : public QmlBootTest {
protected:
    // Must run before `host` is used: it starts the window, goes in as a guest, waits for the
    // splash to end and only then builds the host over the running application.
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterAsGuest("dashboardView"));
        // At most 3 seconds are advanced; running out of them fails the test here instead of
        // letting the splash cover later clicks.
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return !showing("bootSplash"); }, boot_test::FRAME_STEP));
        AppController& controller = *app.context().controller();
        // storeChoice and changeProxy lead to the controller, testProxy only notes the proxy's
        // name, and notices are dropped. Text is measured through the application, so the heights
        // follow its text scale.
        host = std::make_unique<ProxyCardHost>(ProxyCardHost::Services{
            .cells = cells(),
            .texts = app.context().localizations(),
            .storeChoice = [&controller](const QString& g, const QString& p) { controller.proxies().updateCurrentSelectedMap(g, p); },
            .changeProxy = [&controller](const QString& g, const QString& p) { controller.proxies().changeProxyDebounce(g, p); },
            .testProxy = [this](const Proxy& proxy, const std::optional<QString>&) { tested << proxy.name; },
            .showNotifier = [](const QString&) {},
            .measure = [this] { return app.context().textMeasure(); },
        });
    }
    // Sets theme, text scale and locale together. The scale falls back to 1.0 when left out, so a
    // plain call after a scaled one also resets the size.
    void setLook(ThemeMode mode, std::optional<QString> locale, double textScale = 1.0) {
        cells().notifier(themeSettingProvider).update([mode, textScale](ThemeProps p) {
            p.themeMode = mode;
            p.textScale = TextScale{true, textScale};
            return p;
        });
        cells().notifier(appSettingProvider).update([&locale](AppSettingProps p) {
            p.locale = locale;
            return p;
        });
    }
    // Stores a delay as a finished or running test would. In the tests a positive value is shown
    // in milliseconds, -1 as a timeout, 0 as the running ring, and no value brings the bolt back.
    // The default test url is part of the entry.
    void storeDelay(const QString& name, std::optional<qint64> value) {
        cells().notifier(delayDataSourceProvider).setDelay(Delay{.name = name, .url = AppSettingProps::defaultTestUrl(), .value = value});
    }
    // Scene coordinates match the window's, so the rounded centre can be used directly as a mouse
    // position.
    QPoint centreOf(QQuickItem* item) const { return item->mapRectToScene(item->boundingRect()).center().toPoint(); }
    // Sends a real mouse click to the window at the item's centre, so whatever lies on top there
    // receives it. The item must be on screen and not moving, which is why the tests wait for
    // animations first.
    void tapItem(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
    }
    // Searches beneath one named part only, for names that may occur in several. Gives null when
    // the parent or the item is missing.
    QQuickItem* within(const char* parent, const char* name) {
        QQuickItem* holder = part(parent);
        return holder ? findNamedItem(holder, QString::fromLatin1(name)) : nullptr;
    }
    // Both parts are filled in by one arg call, so a percent sign in a proxy's name would not be
    // taken for a placeholder. "expand" and "Tokyo 01" give card_expand_Tokyo 01.
    QQuickItem* cardItem(const char* type, const QString& name) {
        return findNamedItem(window->contentItem(), QStringLiteral("card_%1_%2").arg(QLatin1String(type), name));
    }
    // Takes the saved picture and then a separate grab for the checks on its colours.
    QImage shot(const char* name) {
        shoot(name);
        return window->grabWindow();
    }

    std::unique_ptr<ProxyCardHost> host;
    // Names in the order in which their tests were asked for; a repeated test adds the name again.
    QStringList tested;
};

TEST_F(ProxiesScreensTest, CardsShowTheDelayFormsAndFitTheirHeights) {
    VEMRA_RUN_ON_XCB(XcbGraphics::openGl);  // reads the delay colours off distance-field glyphs
    ASSERT_NO_FATAL_FAILURE(enterHome());
    // One name for each delay form: the first four get a value below, the last gets none. It is
    // also the longest and starts with a flag emoji, to strain the text layout.
    const QStringList names{QStringLiteral("Tokyo 01"), QStringLiteral("Osaka 02"), QStringLiteral("Seoul 03"),
                            QStringLiteral("Taipei 04"), QStringLiteral("\U0001F1F8\U0001F1EC Singapore 05 with a name long enough to wrap")};
    std::vector<Proxy> members;
    QVariantList cards;
    for (const QString& name : names) {
        // Each name goes both into the group held by the cells and into the card list given to the
        // page. The two must agree, since delay and selection are found by name.
        members.push_back(Proxy{name, QStringLiteral("Shadowsocks"), std::nullopt});
        cards.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("Shadowsocks")}});
    }
    // The third field names the group's selected proxy, so the first card must show as selected
    // and the second must not.
    cells().notifier(groupsProvider).setValue(
        {Group{GroupType::Selector, members, names[0], std::nullopt, std::nullopt, QString(), QStringLiteral("Proxy")}});
    // 599 and 600 lie on either side of the colour limit: the first must still be green, the
    // second already has the slow colour.
    storeDelay(names[0], 599);
    storeDelay(names[1], 600);
    storeDelay(names[2], -1);
    storeDelay(names[3], 0);
    QVariantList blocks;
    // The same five cards are laid out once per card type, and the blocks are numbered from 0.
    for (const char* type : {"expand", "shrink", "min"}) {
        blocks.append(QVariantMap{{QStringLiteral("cardType"), QString::fromLatin1(type)},
                                  {QStringLiteral("group"), QStringLiteral("Proxy")},
                                  {QStringLiteral("groupType"), QStringLiteral("Selector")},
                                  {QStringLiteral("cards"), cards}});
    }
    PageRequest request{QUrl::fromLocalFile(CARDS_PAGE),
                        {{QStringLiteral("host"), QVariant::fromValue(host.get())}, {QStringLiteral("blocks"), blocks}},
                        QStringLiteral("proxyCards")};
    auto page = launchTask(app.context().dialogService().push(request));
    // Block 2 is the last of the three, so the earlier ones have been created as well.
    ASSERT_TRUE(waitUntil([&] { return showing("cardBlock2"); })) << app.logLines().join(u'\n').toStdString();

    // Each card type: the value forms coloured, the ring, the bolt.
    for (const char* type : {"expand", "shrink", "min"}) {
        SCOPED_TRACE(type);
        const auto card = [&](int i) { return cardItem(type, names[i]); };
        for (int i = 0; i < 5; ++i) {
            // Checked for all five first, since the lines below use the cards without asking
            // again.
            ASSERT_NE(card(i), nullptr) << i;
        }
        const auto text = [&](int i) { return findNamedItem(card(i), QStringLiteral("delayText")); };
        EXPECT_EQ(text(0)->property("text").toString(), QStringLiteral("599 ms"));
        // Compared as the item's property here; the loop over the looks then checks that the
        // colours really reach the picture.
        EXPECT_EQ(text(0)->property("color").value<QColor>(), Theme::green());
        EXPECT_EQ(text(1)->property("text").toString(), QStringLiteral("600 ms"));
        EXPECT_EQ(text(1)->property("color").value<QColor>(), QColor::fromRgba(proxy_card::SLOW_DELAY_COLOR));
        EXPECT_EQ(text(2)->property("text").toString(), QStringLiteral("Timeout"));
        EXPECT_EQ(text(2)->property("color").value<QColor>(), Theme::red());
        // Card 3 has the delay 0 and card 4 has no entry at all, which are two separate cases: a
        // test under way and a test never run.
        EXPECT_TRUE(findNamedItem(card(3), QStringLiteral("delayRunning"))->isVisible());
        EXPECT_TRUE(findNamedItem(card(4), QStringLiteral("delayTestButton"))->isVisible());
        EXPECT_TRUE(card(0)->property("selected").toBool());
        EXPECT_FALSE(card(1)->property("selected").toBool());
    }

    // An empty locale is the default language; its presence is also what the mirroring check below
    // goes by.
    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* shot;
    };
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, "proxy-cards-light.png"},
        {ThemeMode::dark, std::nullopt, "proxy-cards-dark.png"},
        {ThemeMode::light, QStringLiteral("fa"), "proxy-cards-fa.png"},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.shot);
        setLook(look.theme, look.locale);
        // The theme and locale cells have changed, but the scene shows them only from the next
        // frame on.
        ASSERT_TRUE(nextFrame());
        const QImage image = shot(look.shot);
        EXPECT_TRUE(notBlank(image));
        // The three delay colours must be found in the grabbed pixels, in dark and Persian too.
        // This would catch text that has the right property but is clipped or covered.
        EXPECT_TRUE(holdsColour(image, Theme::green()));
        EXPECT_TRUE(holdsColour(image, QColor::fromRgba(proxy_card::SLOW_DELAY_COLOR)));
        EXPECT_TRUE(holdsColour(image, Theme::red()));
        // Mirrored in Persian: the shrink card's delay line sits at its left end.
        QQuickItem* card = part("card_shrink_Tokyo 01");
        QQuickItem* delay = findNamedItem(card, QStringLiteral("delayText"));
        // The centre of the delay text in the card's own coordinates. In a card 200 wide it must
        // lie below 100 in Persian and at 100 or above otherwise.
        const double delayX = delay->mapToItem(card, QPointF(delay->width() / 2, 0)).x();
        EXPECT_EQ(delayX < card->width() / 2, look.locale.has_value());
    }
    setLook(ThemeMode::light, std::nullopt);

    // Every card type's content fits its height at both text scales.
    for (const double scale : {1.0, 1.4}) {
        SCOPED_TRACE(scale);
        setLook(ThemeMode::light, std::nullopt, scale);
        // The cards take their new heights with this frame; reading them earlier would compare old
        // sizes.
        ASSERT_TRUE(nextFrame());
        for (const char* type : {"expand", "shrink", "min"}) {
            // Asked again for each scale, because the host derives the height from measured text.
            const double height = host->itemHeight(QString::fromLatin1(type));
            for (const QString& name : names) {
                QQuickItem* card = cardItem(type, name);
                QQuickItem* content = findNamedItem(card, QStringLiteral("cardContent"));
                // The height depends on the type alone, so the long name must get the same height
                // as the short ones.
                EXPECT_DOUBLE_EQ(card->height(), height) << type;
                // The implicit height is what the content would like to have; more than the card's
                // height means clipped text. The 0.01 absorbs rounding in sums of fractional
                // sizes.
                EXPECT_LE(content->implicitHeight(), card->height() + 0.01) << type << " " << name.toStdString();
            }
        }
        shoot(scale > 1 ? "proxy-cards-scale-1.4.png" : "proxy-cards-scale-1.0.png");
    }
    // Leaving out the scale sets it back to 1.0, and the frame after it puts the cards where the
    // taps below expect them.
    setLook(ThemeMode::light, std::nullopt);
    ASSERT_TRUE(nextFrame());

    // The bolt tests the proxy: the ring, then the result; tapping the value tests again.
    QQuickItem* singapore = cardItem("expand", names[4]);
    // The last card still has no delay, so its bolt is showing and can be tapped.
    tapItem(findNamedItem(singapore, QStringLiteral("delayTestButton")));
    // The click is delivered before tapItem returns, so the recorded name can be checked without
    // waiting.
    ASSERT_EQ(tested, QStringList{names[4]});
    // The recording callback stores no result, so the test sets the running state itself, and
    // later the result of 88.
    storeDelay(names[4], 0);
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(singapore, QStringLiteral("delayRunning"))->isVisible() && !animating(); }));
    shoot("proxy-card-running.png");
    storeDelay(names[4], 88);
    QQuickItem* value = findNamedItem(singapore, QStringLiteral("delayText"));
    // Text and visibility are both awaited: the tap needs an item that is shown and at rest, and
    // the text proves that it is the new result.
    ASSERT_TRUE(waitUntil([&] { return value->isVisible() && value->property("text").toString() == QStringLiteral("88 ms") && !animating(); }));
    tapItem(value);
    // Two entries: one from the bolt and one from the tap on the value.
    EXPECT_EQ(tested, (QStringList{names[4], names[4]}));
    // A result without a verdict shows the bolt again.
    storeDelay(names[4], std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return findNamedItem(singapore, QStringLiteral("delayTestButton"))->isVisible() && !animating(); }));
}

TEST_F(ProxiesScreensTest, TheStyleSheetShowsItsSectionsAndSavesTheChoices) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    setLook(ThemeMode::light, std::nullopt);
    // The model works on the application's cells, so choices made in the sheet change the same
    // style cell that the test watches.
    ProxiesSettingModel model(cells(), app.context().localizations());
    int stores = 0;
    // Counts changes of the style cell from here on. The subscription is kept in a local so that
    // the counting lasts through the test.
    Subscription counting = cells().watch(proxiesStyleSettingProvider, [&] { ++stores; });
    SheetRequest request{SETTING_SHEET, {{QStringLiteral("settingModel"), QVariant::fromValue(&model)}}, QStringLiteral("proxiesSetting")};
    // Opened with showSheet, unlike the pages of the other tests, which are pushed.
    auto sheet = launchTask(app.context().dialogService().showSheet(request));
    ASSERT_TRUE(waitUntil([&] { return showing("section_cardType"); })) << app.logLines().join(u'\n').toStdString();
    // The choices are tapped at their centres, so the sheet must have finished sliding in.
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));

    // True only if the choice exists in that section and is selected. A missing choice counts as
    // not chosen, so a false result alone does not prove that it is on the sheet. The temporary
    // string lives until the call to within has returned.
    const auto chosen = [&](const char* section, const char* value) {
        QQuickItem* card = within(section, (std::string("choice_") + value).c_str());
        return card != nullptr && card->property("selected").toBool();
    };
    // No stored configuration: Tab, Default, Standard layout, Standard size.
    EXPECT_TRUE(chosen("section_type", "tab"));
    EXPECT_TRUE(chosen("section_sortType", "none"));
    EXPECT_TRUE(chosen("section_layout", "standard"));
    EXPECT_TRUE(chosen("section_cardType", "expand"));
    EXPECT_FALSE(chosen("section_type", "list"));
    // The stored value and its label differ: "expand" is shown as "Standard".
    EXPECT_EQ(within("section_cardType", "choice_expand")->property("text").toString(), QStringLiteral("Standard"));
    // The icon style belongs to the list style, so the section must be missing while Tab is
    // chosen.
    EXPECT_FALSE(showing("section_iconStyle"));
    EXPECT_TRUE(notBlank(shot("proxies-setting-tab-light.png")));

    // The selected value again: nothing stored.
    tapItem(within("section_type", "choice_tab"));
    // The watch reports changes only, so the count must still be 0 after tapping the value already
    // in force.
    EXPECT_EQ(stores, 0);

    // List adds the icon style as the last section; Tab removes it and keeps its value.
    tapItem(within("section_type", "choice_list"));
    ASSERT_TRUE(waitUntil([&] { return showing("section_iconStyle") && !animating(); }));
    // Nothing has set the icon style yet, so the new section opens on its default.
    EXPECT_TRUE(chosen("section_iconStyle", "standard"));
    QQuickItem* last = part("section_iconStyle");
    for (const char* other : {"section_type", "section_sortType", "section_layout", "section_cardType"}) {
        // Compared in scene coordinates, because the sections' own y values would depend on their
        // parents. A smaller y is higher up.
        EXPECT_LT(part(other)->mapToScene({0, 0}).y(), last->mapToScene({0, 0}).y()) << other;
    }
    tapItem(within("section_iconStyle", "choice_icon"));
    tapItem(within("section_sortType", "choice_delay"));
    tapItem(within("section_cardType", "choice_min"));
    // Waits on two of the three choices and on the animations; the sort type is covered by the
    // comparison of the whole style below.
    ASSERT_TRUE(waitUntil([&] { return chosen("section_iconStyle", "icon") && chosen("section_cardType", "min") && !animating(); }));
    EXPECT_TRUE(notBlank(shot("proxies-setting-list-light.png")));
    setLook(ThemeMode::dark, std::nullopt);
    // The dark look needs a frame before its picture is taken.
    ASSERT_TRUE(nextFrame());
    const QImage dark = shot("proxies-setting-list-dark.png");
    EXPECT_TRUE(notBlank(dark));
    tapItem(within("section_type", "choice_tab"));
    ASSERT_TRUE(waitUntil([&] { return !showing("section_iconStyle"); }));
    shoot("proxies-setting-tab-dark.png");
    // The icon style must still be `icon` although its section has gone with the change to Tab.
    // The layout was never tapped and keeps its default.
    EXPECT_EQ(cells().read(proxiesStyleSettingProvider),
              (ProxiesStyleProps{ProxiesType::tab, ProxiesSortType::delay, ProxiesLayout::standard, ProxiesIconStyle::icon,
                                 ProxyCardType::min}));

    // 600 ms after the last choice the configuration holds the style by name.
    const auto savedStyle = [&]() -> Json {
        // Read anew at each call, so that polling sees the configuration as soon as it is written.
        const std::optional<QString> text = app.context().preferences().getString(QStringLiteral("config"));
        if (!text) {
            return Json();
        }
        return Json::parse(text->toStdString(), nullptr, false).value("proxiesStyleProps", Json());
    };
    // Advances in steps of 100 ms for at most 2 seconds, which leaves ample room for the 600 ms
    // delay, and stops as soon as the last sort choice is found.
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return savedStyle().value("sortType", std::string()) == "delay"; }, milliseconds(100)));
    // The whole object is compared, so a field added to the style has to be added here too. The
    // order of the keys does not matter.
    EXPECT_EQ(savedStyle(), Json::parse(R"({"type":"tab","sortType":"delay","layout":"standard","iconStyle":"icon","cardType":"min"})"));
}

// The list over the same window, with its view model over the application's cells.
class ProxiesListScreensTest : public ProxiesScreensTest {
protected:
    // Replaces enterHome for tests that need `list`: home must be entered first, because the model
    // is built over the running application's cells.
    void enterList() {
        ASSERT_NO_FATAL_FAILURE(enterHome());
        AppController& controller = *app.context().controller();
        // The unfold set is stored and the selected name read through the controller. No group
        // test is given, as the tests on this fixture start none from the list.
        list = std::make_unique<ProxiesListModel>(ProxiesListModel::Services{
            .cells = cells(),
            .measure = [this] { return app.context().textMeasure(); },
            .storeUnfoldSet = [&controller](OrderedSet<QString> set) { controller.proxies().updateCurrentUnfoldSet(std::move(set)); },
            .selectedProxyName = [&controller](const QString& g) { return controller.state().getSelectedProxyName(g); },
            .testGroup = {},
        });
    }
    // `groups` groups of `proxies` each, all unfolded in the current profile.
    void showGroups(int groups, int proxies) {
        std::vector<Group> all;
        OrderedSet<QString> unfolded;
        for (int g = 0; g < groups; ++g) {
            // The group starts with no members; the second field is filled by the loop below. The
            // last field is the name, by which unfolding and the header's item name work.
            Group group{GroupType::Selector, {}, std::nullopt, std::nullopt, std::nullopt, QString(), QStringLiteral("Group %1").arg(g)};
            for (int p = 0; p < proxies; ++p) {
                group.all.push_back(Proxy{QStringLiteral("Node %1-%2").arg(g).arg(p), QStringLiteral("Shadowsocks"), std::nullopt});
            }
            // Has to stand before the move on the next line, after which the group's name can no
            // longer be relied on.
            unfolded.insert(group.name);
            all.push_back(std::move(group));
        }
        Profile profile = Profile::normal(app.context().ids(), QStringLiteral("Vemra VPN"), QStringLiteral("gateway://subscription"));
        // A group is unfolded when its name is in the current profile's set, so the set is stored
        // with the profile before any group is shown.
        profile.unfoldSet = unfolded;
        cells().notifier(profilesProvider).put(profile);
        cells().notifier(currentProfileIdProvider).setValue(profile.id);
        // Set last, once the current profile with its unfold set can already be read.
        cells().notifier(groupsProvider).setValue(all);
    }
    // Changes only the type and returns the rest of the style as it was.
    void showListStyle() {
        cells().notifier(proxiesStyleSettingProvider).update([](ProxiesStyleProps p) {
            p.type = ProxiesType::list;
            return p;
        });
    }

    std::unique_ptr<ProxiesListModel> list;
};

TEST_F(ProxiesListScreensTest, ScaleAndThePinnedHeaderMidPush) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterList());
    showListStyle();
    showGroups(200, 50);
    // Layout happens in the model alone, before the page exists, so data problems fail here and
    // not as a missing item later.
    ASSERT_TRUE(waitUntil([&] { return list->layout().headerOffsets.size() == 200 && list->contentHeight() > 0; }));
    PageRequest request{QUrl::fromLocalFile(LIST_PAGE),
                        {{QStringLiteral("host"), QVariant::fromValue(host.get())}, {QStringLiteral("listModel"), QVariant::fromValue(list.get())}},
                        QStringLiteral("proxiesList")};
    auto page = launchTask(app.context().dialogService().push(request));
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesListFlickable"); })) << app.logLines().join(u'\n').toStdString();
    // The exact comparisons of y below would fail during the page's entrance.
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    QQuickItem* flick = part("proxiesListFlickable");
    QQuickItem* pinned = part("pinnedHeader");
    ASSERT_NE(flick, nullptr);
    ASSERT_NE(pinned, nullptr);

    // The window holds only what the viewport does, however far it scrolls.
    const int bound = static_cast<int>(flick->height() / 8) + 2;
    // Only rows near the viewport may be alive. A flickable 640 high allows 640 / 8 + 2 = 82,
    // however many of the 10000 proxies are unfolded.
    EXPECT_LE(list->rowCount(), bound);
    // Copied, since changes of theme and locale below may make the model lay itself out again.
    const auto offsets = list->layout().headerOffsets;
    const double header = list->headerHeight();
    // Mid-push: 20 above the second header.
    const double mid = offsets[1] - 20;
    flick->setProperty("contentY", mid);
    ASSERT_TRUE(nextFrame());
    // The second header has not reached the top yet, so group 0 is still the pinned one.
    EXPECT_EQ(list->pinnedIndex(), 0);
    // The pinned header gives way once the next one is closer than its own height plus the gap of
    // 8. At a distance of 20 it has moved by the difference: 48 for a header 60 high.
    EXPECT_DOUBLE_EQ(list->pinnedPush(), header + 8 - 20);
    EXPECT_DOUBLE_EQ(pinned->y(), -(header + 8 - 20));
    // Checked again after scrolling, because rows that had left the viewport must have been let
    // go.
    EXPECT_LE(list->rowCount(), bound);

    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* shot;
    };
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, "proxies-list-pinned-light.png"},
        {ThemeMode::dark, std::nullopt, "proxies-list-pinned-dark.png"},
        {ThemeMode::light, QStringLiteral("fa"), "proxies-list-pinned-fa.png"},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.shot);
        setLook(look.theme, look.locale);
        ASSERT_TRUE(nextFrame());
        // The position is set a second time, after a frame in the new look, because a new layout
        // may have moved the view.
        flick->setProperty("contentY", offsets[1] - 20);
        ASSERT_TRUE(nextFrame());
        shoot(look.shot);
        EXPECT_TRUE(notBlank(window->grabWindow()));
        // Uses the push the model gives now and no fixed number, so the check also holds where
        // Persian text changes the header's height.
        EXPECT_DOUBLE_EQ(pinned->y(), -list->pinnedPush());
    }
    // The jump below uses offsets taken in this look, so it is restored first.
    setLook(ThemeMode::light, std::nullopt);

    // A jump to the last group: its header at its computed offset below the top padding.
    flick->setProperty("contentY", offsets.back());
    ASSERT_TRUE(nextFrame());
    // The index counts from 0, so 199 is the last of 200 groups.
    EXPECT_EQ(list->pinnedIndex(), 199);
    EXPECT_LE(list->rowCount(), bound);
    QQuickItem* last = part("listHeader_Group 199");
    ASSERT_NE(last, nullptr);
    // Measured within the scrolled content, where the delegate's y is the top padding of 16 plus
    // the model's offset, whatever the scroll position.
    EXPECT_DOUBLE_EQ(last->parentItem()->y(), 16 + offsets.back());
    shoot("proxies-list-last-group.png");

    // Nothing matches: the empty state.
    cells().notifier(groupsProvider).setValue({});
    // Reached by taking all groups away; the page stays open and has to change over by itself.
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesListEmpty"); }));
    EXPECT_EQ(findNamedItem(part("proxiesListEmpty"), QStringLiteral("nullLabel"))->property("text").toString(), QStringLiteral("No Proxies yet"));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setLook(mode, std::nullopt);
        ASSERT_TRUE(nextFrame());
        shoot(mode == ThemeMode::light ? "proxies-empty-light.png" : "proxies-empty-dark.png");
        EXPECT_TRUE(notBlank(window->grabWindow()));
    }
}

TEST_F(ProxiesListScreensTest, TheProvidersSheet) {
    VEMRA_RUN_ON_XCB();
    // enterHome suffices here: the sheet has a model of its own, and `list` stays empty in this
    // test.
    ASSERT_NO_FATAL_FAILURE(enterHome());
    AppController& controller = *app.context().controller();
    // Must outlive the sheet model below, which is why it is declared first.
    Picker picker{app.context().dialogService(), app.context().paths(), app.context().localizations()};
    // Built on the application's own services, apart from the providers folder, which is reported
    // as missing.
    ProvidersSheetModel sheetModel(ProvidersSheetModel::Services{
        .cells = cells(),
        .proxies = controller.proxies(),
        .core = app.context().core(),
        .runner = controller.runner(),
        .picker = picker,
        .global = app.context().global(),
        .clock = app.context().clock(),
        .texts = app.context().localizations(),
        .providersFolder = [] { return std::optional<QString>(); },
    });
    // Taken from the application's clock, the same one the sheet model gets, so the ages come out
    // as expected.
    const WallTime now = app.context().clock().now();
    // The full case: usage, 12 entries and an age of exactly 24 hours, which the row must turn
    // into "1 day ago".
    ExternalProvider pool{QStringLiteral("pool"), QStringLiteral("Proxy"), std::nullopt, 12,
                          SubscriptionInfo{.upload = 1LL << 30, .download = 3LL << 30, .total = 100LL << 30, .expire = 0},
                          QStringLiteral("HTTP"), now - std::chrono::hours(24)};
    // The "File" case: 3 hours old, no usage info, and no sync chip in its row.
    ExternalProvider local{QStringLiteral("local"), QStringLiteral("Proxy"), std::nullopt, 0, std::nullopt, QStringLiteral("File"), now - std::chrono::hours(3)};
    // The case without an update time: the default time must hide the description, although there
    // are 300 entries to tell of.
    ExternalProvider rules{QStringLiteral("ads"), QStringLiteral("Rule"), std::nullopt, 300, std::nullopt, QStringLiteral("HTTP"), WallTime{}};
    cells().notifier(providersProvider).setValue({pool, local, rules});
    // As the narrow layout shows it: a page of its own.
    PageRequest request{PROVIDERS_SHEET,
                        {{QStringLiteral("sheetModel"), QVariant::fromValue(&sheetModel)}, {QStringLiteral("type"), QStringLiteral("page")}},
                        QStringLiteral("providers")};
    auto sheet = launchTask(app.context().dialogService().push(request));
    ASSERT_TRUE(waitUntil([&] { return showing("provider_pool"); })) << app.logLines().join(u'\n').toStdString();
    EXPECT_EQ(findNamedItem(part("provider_pool"), QStringLiteral("providerDescription"))->property("text").toString(),
              QStringLiteral("1 day ago  ·  12 entries"));
    // The chip is looked up and then asked for its visibility, because the row keeps the item and
    // only hides it.
    EXPECT_FALSE(findNamedItem(part("provider_local"), QStringLiteral("syncChip"))->isVisible());
    EXPECT_FALSE(findNamedItem(part("provider_ads"), QStringLiteral("providerDescription"))->isVisible());
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setLook(mode, std::nullopt);
        ASSERT_TRUE(nextFrame());
        shoot(mode == ThemeMode::light ? "providers-light.png" : "providers-dark.png");
        EXPECT_TRUE(notBlank(window->grabWindow()));
    }
    // While it updates, a ring stands in place of "Sync" (it turns for ever: no settling).
    cells().notifier(isUpdatingProvider(ExternalProviderExt::updatingKey(pool))).setValue(true);
    // The updating flag is kept per provider under a key, so raising it for `pool` must swap the
    // chip for the ring in that row.
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(part("provider_pool"), QStringLiteral("syncProgress"))->isVisible(); }));
    EXPECT_FALSE(findNamedItem(part("provider_pool"), QStringLiteral("syncChip"))->isVisible());
    // The look is still the dark one from the loop's last pass.
    shoot("providers-updating-dark.png", false);
}

// The whole page over the same window, with its own tab and page models.
class ProxiesPageScreensTest : public ProxiesListScreensTest {
protected:
    // Adds the tab, setting and page models to what enterList builds. A test calls openPage, which
    // runs this first.
    void enterPage() {
        ASSERT_NO_FATAL_FAILURE(enterList());
        AppController& controller = *app.context().controller();
        // Single shot, so one start ends one pending group test; with a repeating timer a later
        // test would end by itself.
        testEnd.setSingleShot(true);
        tabs = std::make_unique<ProxiesTabModel>(ProxiesTabModel::Services{
            .cells = cells(),
            .measure = [this] { return app.context().textMeasure(); },
            .afterFrame = [this] { return app.context().afterFrame(); },
            .updateCurrentGroupName = [&controller](const QString& g) { controller.proxies().updateCurrentGroupName(g); },
            .selectedProxyName = [&controller](const QString& g) { return controller.state().getSelectedProxyName(g); },
            .testGroup = [this](std::vector<Proxy>, std::optional<QString>) -> QCoro::Task<void> {
                // The coroutine counts the call, then stays suspended until `testEnd` fires. The
                // test thus decides how long a group test lasts and can press the button in the
                // middle of one.
                ++groupTests;
                co_await qCoro(&testEnd, &QTimer::timeout);
            },
            .scrollPositions = scroll,
            .dialogs = &app.context().dialogService(),
        });
        // Has to exist before the page model, which keeps a pointer to it. No providers model is
        // given, so the tests look at the "Providers" entry but do not open it.
        setting = std::make_unique<ProxiesSettingModel>(cells(), app.context().localizations());
        pageModel = std::make_unique<ProxiesPageModel>(ProxiesPageModel::Services{
            .cells = cells(), .dialogs = app.context().dialogService(), .settingModel = setting.get(), .providersModel = nullptr});
    }
    // Groups with names long enough that their tabs overflow the bar.
    void showNamedGroups() {
        // 16 groups of 9 proxies are few enough to show quickly, while their long names still make
        // the tab bar overflow.
        std::vector<Group> all;
        for (int g = 0; g < 16; ++g) {
            Group group{GroupType::Selector, {}, std::nullopt, std::nullopt, std::nullopt, QString(),
                        QStringLiteral("Streaming relays %1").arg(g)};
            for (int p = 0; p < 9; ++p) {
                group.all.push_back(Proxy{QStringLiteral("Relay %1-%2").arg(g).arg(p), QStringLiteral("Shadowsocks"), std::nullopt});
            }
            all.push_back(std::move(group));
        }
        Profile profile = Profile::normal(app.context().ids(), QStringLiteral("Vemra VPN"), QStringLiteral("gateway://subscription"));
        // Stored without a chosen group, so opening the page must make the first one current;
        // openPage waits for that.
        cells().notifier(profilesProvider).put(profile);
        cells().notifier(currentProfileIdProvider).setValue(profile.id);
        cells().notifier(groupsProvider).setValue(all);
    }
    void setStyle(ProxiesType type) {
        cells().notifier(proxiesStyleSettingProvider).update([type](ProxiesStyleProps p) {
            p.type = type;
            return p;
        });
    }
    // Reads the search text of the proxies page as it stands in the cells, not as typed in the
    // field.
    QString query() { return cells().read(queryProvider(QueryTag::proxies)); }
    // The page pushed on the root navigator in the tab style, its first tab current.
    void openPage() {
        // Style, groups and page label are all set before the push, so the page comes up in its
        // final state.
        ASSERT_NO_FATAL_FAILURE(enterPage());
        setStyle(ProxiesType::tab);
        showNamedGroups();
        // The page ends its search when this label changes to another page, so it has to start on
        // its own.
        cells().notifier(currentPageLabelProvider).setValue(PageLabel::proxies);
        // The tab model must know its 16 groups before the view asks it for tabs.
        ASSERT_TRUE(waitUntil([&] { return tabs->groupNames().size() == 16; }));
        PageRequest request{QUrl::fromLocalFile(PROXIES_PAGE),
                            {{QStringLiteral("pageModel"), QVariant::fromValue(pageModel.get())},
                             {QStringLiteral("tabModel"), QVariant::fromValue(tabs.get())},
                             {QStringLiteral("listModel"), QVariant::fromValue(list.get())},
                             {QStringLiteral("host"), QVariant::fromValue(host.get())}},
                            QStringLiteral("proxies")};
        // Kept in a member because the page stays open after this method returns; a local would be
        // destroyed at that point.
        page = launchTask(app.context().dialogService().push(request));
        // Given 30 seconds explicitly, as building the whole page can take longer than the waits
        // for a single change.
        ASSERT_TRUE(waitUntil([&] { return showing("proxiesTabView") && !animating(); }, seconds(30))) << app.logLines().join(u'\n').toStdString();
        // The first tab opens and becomes the profile's group after the first frame.
        AppController& controller = *app.context().controller();
        // The tests compare the current group later, so the automatic choice of the first one must
        // be over before they act.
        ASSERT_TRUE(waitUntil([&] { return controller.state().getCurrentGroupName() == QStringLiteral("Streaming relays 0"); }));
    }

    // Members are destroyed in reverse order, so the page model goes before the setting model it
    // points to, and both go before the tabs.
    std::unique_ptr<ProxiesTabModel> tabs;
    std::unique_ptr<ProxiesSettingModel> setting;
    std::unique_ptr<ProxiesPageModel> pageModel;
    QHash<QString, double> scroll;
    // Started by a test to let a pending group test finish; until then the test stays under way.
    QTimer testEnd;
    // Number of group tests really begun, which shows whether a repeated press was ignored.
    int groupTests = 0;
    // The last member and so the first to be destroyed, before the models that the open page
    // points to.
    RunningTask<std::optional<QVariant>> page;
};

TEST_F(ProxiesPageScreensTest, OverflowingTabsTheStyleSwitchAndTheMoreMenu) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(openPage());
    // The tab style: the target action, the floating button, the overflow's sheet button.
    EXPECT_TRUE(showing("scrollToSelectedAction"));
    EXPECT_TRUE(showing("delayTestFab"));
    EXPECT_TRUE(showing("groupSheetButton"));
    // The first group's page is open without any tap, since openPage chose nothing itself.
    EXPECT_TRUE(showing("groupPage_Streaming relays 0"));
    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* shot;
    };
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, "proxies-tab-overflow-light.png"},
        {ThemeMode::dark, std::nullopt, "proxies-tab-overflow-dark.png"},
        {ThemeMode::light, QStringLiteral("fa"), "proxies-tab-overflow-fa.png"},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.shot);
        setLook(look.theme, look.locale);
        ASSERT_TRUE(nextFrame());
        shoot(look.shot);
        EXPECT_TRUE(notBlank(window->grabWindow()));
        // The button must survive each look: neither the dark theme nor the Persian layout may
        // lose the overflow.
        EXPECT_TRUE(showing("groupSheetButton"));
    }
    setLook(ThemeMode::light, std::nullopt);
    ASSERT_TRUE(nextFrame());

    // The list style takes both away; the tab style brings them back.
    setStyle(ProxiesType::list);
    // Once the list view shows, the tab style's own buttons must already be gone, so they are
    // checked without a wait.
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesListView"); }));
    EXPECT_FALSE(showing("scrollToSelectedAction"));
    EXPECT_FALSE(showing("delayTestFab"));
    setStyle(ProxiesType::tab);
    // Returning to tabs also waits for the button and the animations, because the next step taps
    // at a fixed point.
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesTabView") && showing("delayTestFab") && !animating(); }));
    EXPECT_TRUE(showing("scrollToSelectedAction"));

    // The more menu: "Settings", and "Providers" once the core reports providers.
    tapItem(part("proxiesMoreButton"));
    ASSERT_TRUE(waitUntil([&] { return showing("menuEntry_Settings"); }));
    // Nothing has set any provider so far, so only "Settings" is offered.
    EXPECT_FALSE(showing("menuEntry_Providers"));
    // Set while the menu is open: the new entry has to appear without opening it again.
    cells().notifier(providersProvider).setValue(
        {ExternalProvider{QStringLiteral("pool"), QStringLiteral("Proxy"), std::nullopt, 3, std::nullopt, QStringLiteral("HTTP"), WallTime{}}});
    ASSERT_TRUE(waitUntil([&] { return showing("menuEntry_Providers"); }));
    shoot("proxies-menu-light.png");
    // A tap outside closes the menu.
    tapItem(part("appBarTitle"));
    ASSERT_TRUE(waitUntil([&] { return !showing("menuEntry_Settings") && !animating(); }));

}

TEST_F(ProxiesPageScreensTest, TheFloatingTestTheGroupSheetAndTheSearch) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(openPage());
    AppController& controller = *app.context().controller();

    // A second press during the shrink starts no second test; the button comes back after it.
    QQuickItem* fab = part("delayTestFab");
    // Two items: the taps go to `fab`, while this one carries the `factor` that tells how far the
    // button has shrunk, from 1 for full size to 0.
    QQuickItem* button = part("floatingDelayTest");
    tapItem(fab);
    // Sent without a wait, so it arrives while the first test has only just begun.
    tapItem(fab);
    EXPECT_EQ(groupTests, 1);
    // The button remains at 0, because the group test is still waiting for `testEnd`.
    ASSERT_TRUE(waitUntil([&] { return button->property("factor").toDouble() == 0 && !animating(); }));
    // A third tap on the same spot with the button fully shrunk; the count must stay at 1.
    tapItem(fab);
    EXPECT_EQ(groupTests, 1);
    // Zero delay fires on the next pass of the event loop, which resumes the coroutine and ends
    // the group test.
    testEnd.start(0);
    ASSERT_TRUE(waitUntil([&] { return button->property("factor").toDouble() == 1 && !animating(); }));

    // The group sheet: the chosen group's tab opens, it becomes current, the sheet closes.
    tapItem(part("groupSheetButton"));
    ASSERT_TRUE(waitUntil([&] { return showing("groupChoice_Streaming relays 5") && !animating(); }));
    // Group 0 was made current while the page opened, so the sheet must mark it.
    EXPECT_TRUE(part("groupChoice_Streaming relays 0")->property("selected").toBool());
    shoot("proxies-group-sheet.png");
    tapItem(part("groupChoice_Streaming relays 5"));
    // Waits for the sheet to close by itself and for the tabs to come to rest before the index is
    // read.
    ASSERT_TRUE(waitUntil([&] { return !showing("groupChoice_Streaming relays 5") && !animating(); }));
    // Both the index and the names count from 0, so "Streaming relays 5" is index 5.
    EXPECT_EQ(tabs->currentIndex(), 5);
    // The profile's group may be stored a little after the tab has changed, hence a wait here and
    // a plain check above.
    EXPECT_TRUE(waitUntil([&] { return controller.state().getCurrentGroupName() == QStringLiteral("Streaming relays 5"); }));
    EXPECT_TRUE(showing("groupPage_Streaming relays 5"));

}

TEST_F(ProxiesPageScreensTest, ASearchThatMatchesNothingEndsWhenThePageIsLeft) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(openPage());

    // A search that matches nothing: "No Proxies yet" in both styles.
    int queries = 0;
    // Counts changes of the query while the subscription is held, so the end of the search can be
    // told apart from repeated clearing.
    Subscription counting = cells().watch(queryProvider(QueryTag::proxies), [&] { ++queries; });
    // Kept for the whole test: the search is asked for its state again after the label has
    // changed.
    QQuickItem* view = part("proxiesView");
    tapItem(findNamedItem(view, QStringLiteral("searchButton")));
    // Typing earlier would lose the first keys, since the field is not there to take them.
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(view, QStringLiteral("searchField"))->isVisible(); }));
    for (int i = 0; i < 3; ++i) {
        // The keys go to the window and reach whatever has the focus, which must be the search
        // field. No group or proxy name here contains a "z".
        QTest::keyClick(window, 'z');
    }
    // Waits for the full text, as the query may follow the field with a delay or letter by letter.
    ASSERT_TRUE(waitUntil([&] { return query() == QStringLiteral("zzz") && showing("proxiesTabEmpty"); }));
    EXPECT_EQ(findNamedItem(part("proxiesTabEmpty"), QStringLiteral("nullLabel"))->property("text").toString(), QStringLiteral("No Proxies yet"));
    // The search must live on through the change of style, so the list comes up empty too, without
    // typing again.
    setStyle(ProxiesType::list);
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesListEmpty"); }));
    EXPECT_EQ(findNamedItem(part("proxiesListEmpty"), QStringLiteral("nullLabel"))->property("text").toString(), QStringLiteral("No Proxies yet"));
    setStyle(ProxiesType::tab);
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesTabEmpty"); }));

    // Leaving the page's label ends the search with one empty query.
    const int before = queries;
    // The page itself is not closed; only the current label changes, and that alone has to end the
    // search.
    cells().notifier(currentPageLabelProvider).setValue(PageLabel::dashboard);
    ASSERT_TRUE(waitUntil([&] { return !view->property("searching").toBool() && query().isEmpty(); }));
    // Compared with the count taken just before, because typing may have caused any number of
    // changes. Clearing must add exactly one.
    EXPECT_EQ(queries, before + 1);
    // With the query empty the tabs return, again on the first group.
    EXPECT_TRUE(waitUntil([&] { return showing("groupPage_Streaming relays 0"); }));
}

}  // namespace
}  // namespace boot_test
