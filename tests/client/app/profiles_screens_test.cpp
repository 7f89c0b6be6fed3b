// The profiles page, its add and reorder sheets, the override page and the rule dialog drawn by
// the main window on xcb over the test application, pushed on its root navigator: the empty
// page, the grid with its selected card and open menu, the sheets, the dialog and both override
// modes in light and dark, the grid and the override page in Persian, mirrored. Saves each
// picture where VEMRA_KIT_SHOTS points.

#include <QtCore/QVariantMap>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "shot_checks.h"
#include "app/app_context.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "models/profile.h"
#include "models/script.h"
#include "pages/override/override_page_model.h"
#include "pages/profiles/profiles_page_model.h"
#include "database/database.h"
#include "providers/config_cells.h"
#include "providers/database_cells.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// Time step handed to the base fixture's enterHome: 16 ms, close to one frame at 60 Hz.
constexpr auto PROFILES_FRAME = milliseconds(16);

// Each test enters home, keeps its page open through a task held in a local, and waits for named
// items to show instead of sleeping for a fixed time.
class ProfilesScreensTest : public QmlBootTest {
protected:
    // Hides the base method of the same name, which takes the frame step. The qualified call is
    // needed because the name lookup would otherwise stop at this version without parameters. A
    // fatal assertion only leaves the function it stands in, so both steps are wrapped here and
    // the tests wrap this call again.
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(QmlBootTest::enterHome(PROFILES_FRAME));
    }
    // Puts a profile in through the controller under a fixed id, so the tests can name its card or
    // row by number, such as profileCard_2.
    void put(qint64 id, const QString& label, const QString& url = {}, std::optional<SubscriptionInfo> info = std::nullopt) {
        Profile p;
        p.id = id;
        p.label = label;
        p.url = url;
        p.subscriptionInfo = info;
        // Only a profile with a url gets an update time, read from the application's clock; the
        // local one keeps the field's default.
        if (!url.isEmpty()) {
            p.lastUpdateDate = app.context().clock().now();
        }
        app.context().controller()->profiles().putProfile(p);
    }
    // A picture of the window, not blank and holding `colour` (the selected card's, say).
    void look(const char* name, std::optional<QColor> colour = std::nullopt) {
        // A theme or locale set just before reaches the screen with the next frame, so the picture
        // has to wait for one.
        ASSERT_TRUE(nextFrame());
        shoot(name);
        const QImage image = window->grabWindow();
        EXPECT_TRUE(notBlank(image)) << name;
        if (colour) {
            EXPECT_TRUE(holdsColour(image, *colour, 2)) << name << " " << colour->name().toStdString();
        }
    }
    // Reads the background from the style object of card 2, so the result follows the theme in
    // force at the call. Without the card it gives an invalid colour, which still fills look's
    // optional and so still starts the colour check.
    QColor selectedColour() {
        QQuickItem* card = part("profileCard_2");
        return card ? card->property("style").value<QObject*>()->property("background").value<QColor>() : QColor();
    }
    // Moves the task into launchTask and keeps the running result on the heap. The caller holds
    // the pointer for as long as the page or dialog is in use and can ask it whether the task has
    // finished.
    template <typename T>
    std::unique_ptr<RunningTask<T>> running(QCoro::Task<T> task) {
        return std::make_unique<RunningTask<T>>(launchTask(std::move(task)));
    }
    // Closes the sheet or page `name` through its route, as its back button does.
    void closeRoute(const char* name) {
        // The item must be on the page at the call, since its route is read from its own property.
        QObject* route = part(name)->property("route").value<QObject*>();
        ASSERT_NE(route, nullptr);
        // QML functions take untyped parameters as QVariant, so close gets an empty QVariant as
        // its result argument; the call is matched by that argument type.
        QMetaObject::invokeMethod(route, "close", Q_ARG(QVariant, QVariant()));
    }
};

TEST_F(ProfilesScreensTest, EmptyPageGridAndMenuInEveryLook) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    // Not awaited: the task stays pending while the page is open, and the test works on the page
    // meanwhile.
    auto page = running(app.context().openProfiles());
    ASSERT_TRUE(waitUntil([&] { return showing("profilesEmpty"); })) << app.logLines().join(u'\n').toStdString();
    // With no profiles there is nothing to update, so that action is missing while the add button
    // stays.
    EXPECT_FALSE(showing("updateAllProfiles"));
    EXPECT_TRUE(showing("addProfileButton"));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        look(mode == ThemeMode::light ? "profiles-empty-light.png" : "profiles-empty-dark.png");
    }
    setTheme(ThemeMode::light);

    // Upload 1 and download 2 make 3 used bytes of 10, and the expiry of 0 is shown as having no
    // end. This gives the strip text expected below: "3B / 10B · Long term effective".
    put(1, QStringLiteral("Office"), QStringLiteral("http://127.0.0.1:9/office"), SubscriptionInfo{1, 2, 10, 0});
    // 3 GiB up and 5 GiB down of 100 GiB. The LL suffix matters: 3 shifted by 30 is 3221225472,
    // more than a 32-bit int holds. Unlike card 1, this one has an expiry.
    put(2, QStringLiteral("Home subscription"), QStringLiteral("http://127.0.0.1:9/home"),
        SubscriptionInfo{3LL << 30, 5LL << 30, 100LL << 30, 1893456000});
    // No url and no subscription info, the case in which the card must hide its strip.
    put(3, QStringLiteral("Local file"));
    // The cell holds an id, not a position, so card 2 becomes the selected one.
    cells().notifier(currentProfileIdProvider).setValue(2);
    ASSERT_TRUE(waitUntil([&] { return showing("profileCard_3") && showing("updateAllProfiles"); }));
    // Looked up beneath card 1, so that a strip in another card cannot match.
    QQuickItem* strip = findNamedItem(part("profileCard_1"), QStringLiteral("stripText"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->property("text").toString(), QStringLiteral("3B / 10B · Long term effective"));
    // The strip item exists in the card and is only hidden; were it left out, the lookup would
    // return null.
    EXPECT_FALSE(findNamedItem(part("profileCard_3"), QStringLiteral("subscriptionStrip"))->isVisible());
    EXPECT_TRUE(part("profileCard_2")->property("selected").toBool());

    // An empty locale stands for the default language, and its absence also marks the looks that
    // must not be mirrored.
    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* suffix;
    };
    const Look looks[] = {{ThemeMode::light, std::nullopt, "light"}, {ThemeMode::dark, std::nullopt, "dark"}, {ThemeMode::light, QStringLiteral("fa"), "fa"}};
    for (const Look& l : looks) {
        SCOPED_TRACE(l.suffix);
        setTheme(l.theme);
        setLocale(l.locale);
        // selectedColour() is evaluated as an argument, before look waits for its own frame, so
        // the new theme needs a frame of its own here.
        ASSERT_TRUE(nextFrame());
        // The grid with its selected card, then its open menu.
        look(QStringLiteral("profiles-grid-%1.png").arg(QLatin1String(l.suffix)).toLatin1().constData(), selectedColour());
        QQuickItem* card = part("profileCard_2");
        QQuickItem* menuButton = findNamedItem(card, QStringLiteral("profileMenu"));
        // The button's centre in the card's coordinates. It lies in the right half normally and in
        // the left half when mirrored: in a card 300 wide, below 150 only for "fa".
        const double menuX = menuButton->mapToItem(card, QPointF(menuButton->width() / 2, 0)).x();
        EXPECT_EQ(menuX < card->width() / 2, l.locale.has_value());  // mirrored in Persian
        QMetaObject::invokeMethod(findNamedItem(card, QStringLiteral("profileMenu")), "open");
        // The picture waits for `opened`, and after closing the loop waits for `visible` to end,
        // so one look's menu cannot appear in the next look's grid picture.
        ASSERT_TRUE(waitUntil([&] { return card->property("menu").value<QObject*>()->property("opened").toBool(); }));
        look(QStringLiteral("profiles-menu-%1.png").arg(QLatin1String(l.suffix)).toLatin1().constData());
        QMetaObject::invokeMethod(card->property("menu").value<QObject*>(), "close");
        ASSERT_TRUE(waitUntil([&] { return !card->property("menu").value<QObject*>()->property("visible").toBool(); }));
    }
    setLocale(std::nullopt);
    setTheme(ThemeMode::light);
}

TEST_F(ProfilesScreensTest, AddAndReorderSheets) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    put(1, QStringLiteral("Office"), QStringLiteral("http://127.0.0.1:9/office"));
    put(2, QStringLiteral("Home subscription"), QStringLiteral("http://127.0.0.1:9/home"));
    put(3, QStringLiteral("Local file"));
    auto page = running(app.context().openProfiles());
    ASSERT_TRUE(waitUntil([&] { return showing("profileCard_3"); })) << app.logLines().join(u'\n').toStdString();
    // The sheets are opened through the page's own model, not by clicks, so this test does not
    // depend on where their buttons are.
    auto* pageModel = part("profilesView")->property("pageModel").value<ProfilesPageModel*>();
    // value() gives null when the property is missing or holds another type; the check stops the
    // test before the pointer is used.
    ASSERT_NE(pageModel, nullptr);
    // The add sheet.
    pageModel->openAdd();
    ASSERT_TRUE(waitUntil([&] { return showing("addFromUrl"); }));
    EXPECT_EQ(part("addProfileView")->property("title").toString(), QStringLiteral("AddProfile"));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        look(mode == ThemeMode::light ? "profiles-add-light.png" : "profiles-add-dark.png");
    }
    setTheme(ThemeMode::light);
    click("sheetCloseButton");
    // The add sheet must be gone before the next one opens over the same page.
    ASSERT_TRUE(waitUntil([&] { return !showing("addProfileView"); }));

    // The reorder sheet, mid-drag.
    pageModel->openReorder();
    ASSERT_TRUE(waitUntil([&] { return showing("reorderRow_3"); }));
    QQuickItem* row = part("reorderRow_1");
    // The drag is set through properties instead of mouse moves, so it stays still while two
    // themes are pictured.
    row->setProperty("lifted", true);
    // Relies on the dragged item being the row's first child. setProperty on another item would
    // only add a dynamic property and leave the look unchanged, so keep that order in the row.
    row->childItems().front()->setProperty("dragged", true);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        look(mode == ThemeMode::light ? "profiles-reorder-light.png" : "profiles-reorder-dark.png");
    }
    setTheme(ThemeMode::light);
    // The drag state is undone before the sheet closes, in the reverse order of setting it.
    row->childItems().front()->setProperty("dragged", false);
    row->setProperty("lifted", false);
    ASSERT_NO_FATAL_FAILURE(closeRoute("reorderProfilesSheet"));
    ASSERT_TRUE(waitUntil([&] { return !showing("reorderProfilesSheet"); }));
}

TEST_F(ProfilesScreensTest, OverridePageAndRuleDialog) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    // Id 2 is the profile that the rule links and openOverride refer to below.
    put(2, QStringLiteral("Home subscription"), QStringLiteral("http://127.0.0.1:9/home"));
    Database& db = app.context().database();
    std::vector<Profile> profiles;
    // The condition also assigns: when the wait ends, `profiles` holds the stored list that
    // restore needs.
    ASSERT_TRUE(waitUntil([&] { return !(profiles = cells().read(profilesProvider)).empty(); }));
    // Profiles, scripts, rules and links go in as one set. The links tie rules 11 and 12 to
    // profile 2 by id, so the profile list passed along has to contain it.
    ASSERT_TRUE(runTask(db.restore(profiles, {Script{900, QStringLiteral("Tweaks"), {}}, Script{901, QStringLiteral("Streaming"), {}}},
                                   {::Rule{11, QStringLiteral("DOMAIN-SUFFIX,example.com,DIRECT"), std::nullopt},
                                    ::Rule{12, QStringLiteral("IP-CIDR,10.0.0.0/8,REJECT,no-resolve"), std::nullopt}},
                                   {ProfileRuleLink{2, 11, RuleScene::added, std::nullopt}, ProfileRuleLink{2, 12, RuleScene::added, std::nullopt}})));
    auto page = running(app.context().openOverride(2));
    ASSERT_TRUE(waitUntil([&] { return showing("rule_12") && showing("rule_11"); })) << app.logLines().join(u'\n').toStdString();
    auto* model = part("overwriteView")->property("pageModel").value<OverridePageModel*>();
    ASSERT_NE(model, nullptr);
    // The id is passed as text. With one rule selected the page offers "select all" and takes the
    // add button away.
    model->toggleSelected(QStringLiteral("12"));
    ASSERT_TRUE(waitUntil([&] { return showing("selectAllRules"); }));
    EXPECT_FALSE(showing("addRule"));
    // Read once, before the loop, so the same colour is looked for in the light, dark and Persian
    // pictures.
    const QColor selected = part("modeStandard")->property("style").value<QObject*>()->property("background").value<QColor>();
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        look(mode == ThemeMode::light ? "override-standard-light.png" : "override-standard-dark.png", selected);
    }
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    look("override-standard-fa.png", selected);
    setLocale(std::nullopt);
    model->back();

    // The rule dialog, editing a rule with options.
    auto dialog = running(model->addOrEditTask(12));
    ASSERT_TRUE(waitUntil([&] { return showing("ruleOptions"); }));
    // Rule 12 is stored as one comma-separated text. Its first field, IP-CIDR, must reach the
    // action button, and its trailing no-resolve must show as a selected option.
    EXPECT_EQ(part("ruleActionButton")->property("text").toString(), QStringLiteral("IP-CIDR"));
    EXPECT_TRUE(part("noResolveOption")->property("selected").toBool());
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        look(mode == ThemeMode::light ? "rule-dialog-light.png" : "rule-dialog-dark.png");
    }
    setTheme(ThemeMode::light);
    click("ruleConfirm");
    // Confirming has two effects, the finished task and the closed dialog; both are awaited before
    // the mode changes beneath it.
    ASSERT_TRUE(waitUntil([&] { return dialog->finished() && !showing("ruleDialog"); }));

    model->setMode(QStringLiteral("script"));
    // 901 is the id of the second script restored above, again passed as text.
    model->chooseScript(QStringLiteral("901"));
    // Waits for the script's row and also for the standard section to go, so the pictures cannot
    // show a mix of both modes.
    ASSERT_TRUE(waitUntil([&] { return showing("script_901") && !showing("standardSection"); }));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        look(mode == ThemeMode::light ? "override-script-light.png" : "override-script-dark.png");
    }
    setTheme(ThemeMode::light);
}

}  // namespace
}  // namespace boot_test
