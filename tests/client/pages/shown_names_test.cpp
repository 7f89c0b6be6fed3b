// Names and texts from outside (subscriptions, profiles, the back end) reach every screen on one
// line and in their logical order: each view model that shows one passes it through the shown
// name, so a line feed never splits a row and no override or isolate turns the text around.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

#include <functional>

#include "account/ops_popup.h"
#include "common/clock.h"
#include "common/string_extension.h"
#include "l10n/app_localizations.h"
#include "pages/connections/tracker_info_list_model.h"
#include "pages/device_management/device_management_view_model.h"
#include "pages/device_management/device_rules.h"
#include "pages/node_selection/node_selection_model.h"
#include "pages/ops_popup/ops_popup_card_model.h"
#include "pages/profiles/profiles_list_model.h"
#include "pages/proxies/proxy_card_model.h"
#include "pages/store/store_flow_rules.h"
#include "support/harness.h"

namespace shown_names_test {
namespace {

// A line feed, a right-to-left override and a left-to-right isolate, as a hostile back end sends.
const QString HOSTILE = QStringLiteral("HK\n02 \u202Efast\u2066 node\u2069");
// The same name as a screen shows it: one line, logical order.
const QString SHOWN = QStringLiteral("HK 02 fast node");

// Finds the role's number by its name, the way a QML delegate addresses it. QHash::key gives 0 for
// a name that is not there, which is Qt::DisplayRole, so a misspelt role reads that one instead of
// failing here.
QVariant roleOf(const QAbstractItemModel& model, const QByteArray& role, int row = 0) {
    const QHash<int, QByteArray> names = model.roleNames();
    return model.data(model.index(row, 0), names.key(role));
}

// The name goes in as UTF-8, the encoding of JSON text. The order card nests this same plan, so
// both store cases start from one shape.
Json planWithName(const QString& name) {
    return Json{{"id", 7}, {"name", name.toStdString()}, {"month_price", 1200}, {"transfer_enable", 100}};
}

// Each case is a function that builds its own model, feeds it the name and returns the text a
// screen would read. The loop below runs each one twice, with a hostile name and a clean one.
// Texts and clock are captured by reference, which holds because they outlive the table.
TEST(ShownNames, EveryModelShowsAnOutsideNameOnOneLineInItsLogicalOrder) {
    AppLocalizations texts;
    ManualClock clock;
    struct Case {
        const char* where;
        std::function<QString(const QString&)> shown;
    };
    const Case cases[] = {
        {"the kit's shown name", [](const QString& name) { return StringExtension::shownName(name); }},
        {"node selection: a node's row",
         [](const QString& name) {
             NodeRowsModel model;
             // The tester is attached before the rows arrive, so it also watches the change
             // signals of the update. In Fatal mode a broken model contract stops the program
             // instead of only logging.
             QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
             model.replace({node_selection::Row{.kind = node_selection::RowKind::node, .name = name, .title = name}});
             // Both fields get the same raw text, but only the title is cleaned. The name role
             // must stay byte for byte what came in, since it identifies the node.
             EXPECT_EQ(roleOf(model, "name").toString(), name) << "the row still names the node itself";
             return roleOf(model, "title").toString();
         }},
        {"node selection: the automatic row's node in use",
         [](const QString& name) {
             NodeRowsModel model;
             // The title is a fixed text here, so the outside name can only come through the
             // trailing role.
             model.replace({node_selection::Row{.kind = node_selection::RowKind::automatic, .title = QStringLiteral("Auto"), .trailing = name}});
             return roleOf(model, "trailing").toString();
         }},
        {"proxies: a proxy card",
         [](const QString& name) {
             ProxyCardModel card;
             card.setProxyName(name);
             // The card keeps two forms: the raw name it was given and the cleaned one for
             // display.
             EXPECT_EQ(card.proxyName(), name);
             return card.shownProxyName();
         }},
        {"profiles: a card's label",
         [](const QString& name) {
             ProfilesListModel model;
             QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
             model.setRows({ProfilesListModel::Row{.profile = Profile{.id = 1, .label = name}}});
             return roleOf(model, "label").toString();
         }},
        {"connections: the chain and the host",
         [&clock, &texts](const QString& name) {
             TrackerInfoListModel model(clock, texts);
             QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
             TrackerInfo info{.id = QStringLiteral("c1"), .chains = {name}};
             info.metadata.host = name;
             model.setRows({info});
             const QString description = roleOf(model, "description").toString();
             // With no network and no port set, only the host stands between the fixed marks: the
             // hostile name gives "://HK 02 fast node:".
             EXPECT_EQ(description, QStringLiteral("://") + StringExtension::shownName(name) + QStringLiteral(":"));
             // value(0) gives an empty string when the list is empty, so a missing chain fails the
             // comparison and does not crash.
             return roleOf(model, "chains").toStringList().value(0);
         }},
        {"store: a plan card",
         [&texts](const QString& name) { return store_flow::planCard(planWithName(name), QStringLiteral("en_US"), texts).value(QStringLiteral("name")).toString(); }},
        {"store: an order card",
         [&texts](const QString& name) {
             // The title has to come from the nested plan's name, although the order has a trade
             // number too.
             const Json order{{"trade_no", "T1"}, {"status", 3}, {"plan", planWithName(name)}};
             return store_flow::orderCard(order, 0, QStringLiteral("en_US"), texts).value(QStringLiteral("title")).toString();
         }},
        {"ops popup: the title",
         [&clock](const QString& name) {
             OpsPopup popup;
             popup.title = name;
             popup.buttonText = name;
             OpsPopupCardModel card(clock, popup, QString(), 0, false, {});
             // The button's text comes from outside as well, so it is checked beside the title
             // that the case returns.
             EXPECT_EQ(card.buttonText(), StringExtension::shownName(name));
             return card.title();
         }},
        {"devices: a device's name",
         [](const QString& name) {
             DeviceListModel model;
             QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
             // The same text serves as device name and platform, so one device checks two roles:
             // the title shows the name, and the seen line opens with the platform.
             const Json device{{"device_name", name.toStdString()}, {"platform", name.toStdString()}};
             model.reset({device_rules::readDevice(device, device_rules::languageOf(QStringLiteral("en")))});
             EXPECT_TRUE(roleOf(model, "seen").toString().startsWith(StringExtension::shownName(name)));
             return roleOf(model, "title").toString();
         }},
    };
    for (const Case& c : cases) {
        // Names the case in each failure of this round, including the checks made inside its
        // function.
        SCOPED_TRACE(c.where);
        // In the hostile name the line feed turns into a space, while the override and both
        // isolate marks vanish without leaving one: "HK", "02", "fast" and "node" end up one space
        // apart.
        EXPECT_EQ(c.shown(HOSTILE), SHOWN);
        // A clean name comes back as it is.
        EXPECT_EQ(c.shown(QStringLiteral("🇸🇪 Sweden 01")), QStringLiteral("🇸🇪 Sweden 01"));
    }
}

// Line feed, tab, next line, line separator and paragraph separator each become one space.
// Embeddings, overrides, isolates and the plain direction marks are dropped with nothing in their
// place, so "x", "y" and "z" close up to "xyz". Right-to-left letters themselves stay.
TEST(ShownNames, BreaksBecomeSpacesAndDirectionControlsGo) {
    const struct {
        // Escapes keep the invisible characters readable in the table, and UTF-16 is what QString
        // holds.
        const char16_t* in;
        const char16_t* shown;
    } cases[] = {
        {u"a\nb\tc\u0085d", u"a b c d"},
        {u"line\u2028para\u2029end", u"line para end"},
        {u"\u202Dx\u202Ay\u202Bz\u202C", u"xyz"},
        {u"\u2067رمز\u2069 \u200Fok\u200E\u061C", u"رمز ok"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringExtension::shownName(QString::fromUtf16(c.in)), QString::fromUtf16(c.shown));
    }
}

}  // namespace
}  // namespace shown_names_test
