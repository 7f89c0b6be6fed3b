/*
 * Checks the popup rules as plain functions, without a host or a clock: what blocks a popup, which
 * candidates remain and in what order, which link counts, and how the card is sized. Small
 * builders and tables supply the inputs, and a result depends on the arguments alone.
 */
#include "pages/ops_popup/ops_popup_rules.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

namespace ops_popup_rules_test {

using namespace ops_popup_rules;

OpsPopup popup(qint64 id, bool closable, OpsPopupLinkKind link = OpsPopupLinkKind::none) {
    OpsPopup p;
    p.id = id;
    p.version = QStringLiteral("1");
    p.closable = closable;
    p.title = QStringLiteral("t");
    p.link.kind = link;
    return p;
}

TEST(OpsPopupRulesTest, TheFirstBlockReasonThatHoldsWins) {
    // Default inputs block nothing, so a change names just what a row is about. Most rows set two
    // reasons at once, the expected one and a later one, which pins their order: connecting
    // without a navigator must give "connecting", not "no_navigator".
    const auto with = [](auto change) {
        BlockInputs in;
        change(in);
        return in;
    };
    struct Case {
        BlockInputs in;
        const char* reason;
    };
    const Case cases[] = {
        {BlockInputs{}, ""},
        {with([](BlockInputs& in) { in.shown = false; in.signedIn = false; }), "disabled"},
        {with([](BlockInputs& in) { in.signedIn = false; in.replyIngested = false; }), "not_ready"},
        {with([](BlockInputs& in) { in.replyIngested = false; in.lifecycle = AppLifecycleState::hidden; }), "no_fresh_bundle"},
        {with([](BlockInputs& in) { in.lifecycle = AppLifecycleState::inactive; in.updateCheckRunning = true; }), "background"},
        {with([](BlockInputs& in) { in.lifecycle = AppLifecycleState::paused; }), "background"},
        {with([](BlockInputs& in) { in.lifecycle = AppLifecycleState::resumed; }), ""},
        {with([](BlockInputs& in) { in.updateCheckRunning = true; in.connecting = true; }), "update_check"},
        {with([](BlockInputs& in) { in.connecting = true; in.hasNavigator = false; }), "connecting"},
        {with([](BlockInputs& in) { in.hasNavigator = false; in.ticks = 0; }), "no_navigator"},
        {with([](BlockInputs& in) { in.navigatorCanPop = true; in.ticks = 0; }), "route"},
        {with([](BlockInputs& in) { in.ticks = 3; }), "interaction"},
        {with([](BlockInputs& in) { in.ticks = 4; }), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blockedReason(c.in), QString::fromLatin1(c.reason)) << c.reason;
    }
}

TEST(OpsPopupRulesTest, CandidatesPutNonClosableFirstAndDropClosableOnceOneWasShownToday) {
    const QList<OpsPopup> feed{popup(1, true), popup(2, false), popup(3, true), popup(4, false)};
    const auto ids = [](const QList<OpsPopup>& list) {
        QList<qint64> out;
        for (const OpsPopup& p : list) {
            out << p.id;
        }
        return out;
    };
    // Within both groups the order of the feed is kept: 2 before 4, then 1 before 3.
    EXPECT_EQ(ids(candidates(feed, false)), (QList<qint64>{2, 4, 1, 3}));
    EXPECT_EQ(ids(candidates(feed, true)), (QList<qint64>{2, 4}));
}

TEST(OpsPopupRulesTest, PurchaseLinksCountAsNoneWhilePurchasesAreUnavailable) {
    for (const auto kind : {OpsPopupLinkKind::none, OpsPopupLinkKind::web, OpsPopupLinkKind::store, OpsPopupLinkKind::update,
                            OpsPopupLinkKind::plan}) {
        const bool purchase = kind == OpsPopupLinkKind::store || kind == OpsPopupLinkKind::plan;
        EXPECT_EQ(effectiveLink(popup(1, true, kind), true).kind, kind);
        EXPECT_EQ(effectiveLink(popup(1, true, kind), false).kind, purchase ? OpsPopupLinkKind::none : kind);
    }
}

TEST(OpsPopupRulesTest, MeasuredRatioIsClampedAndNeedsBothSides) {
    EXPECT_EQ(measuredRatio(QSize(800, 400)), 2.0);
    // The ratio is width over height, held between 0.25 and 4: 100 / 1000 = 0.1 rises to 0.25, and
    // 5000 / 1 falls to 4.
    EXPECT_EQ(measuredRatio(QSize(100, 1000)), 0.25);
    EXPECT_EQ(measuredRatio(QSize(5000, 1)), 4.0);
    EXPECT_EQ(measuredRatio(QSize(0, 10)), std::nullopt);
    EXPECT_EQ(measuredRatio(QSize(10, 0)), std::nullopt);
}

TEST(OpsPopupRulesTest, CardLayoutFollowsTheSpace) {
    struct Case {
        double w, h, ratio;
        bool image;
        CardLayout layout;
    };
    // The height limit is the space less 48, so 760 gives 712. The width is the space less 48 but
    // at most 400, so 300 gives 252. The image height is width over ratio, 252 / 2 = 126, with
    // half the height limit as its cap; a ratio of 0 means unknown and uses 16:9, 400 * 9 / 16 =
    // 225.
    const Case cases[] = {
        {760, 760, 2, true, {400, 200, 712}},
        {760, 760, 0.25, true, {400, 356, 712}},  // half of 712, not 1600
        {300, 760, 2, true, {252, 126, 712}},
        {760, 760, 0, true, {400, 225, 712}},  // 16:9
        {760, 760, 2, false, {400, 0, 712}},
        {760, 760, 0, false, {400, 0, 712}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardLayout(c.w, c.h, c.ratio, c.image), c.layout) << c.w << "x" << c.h << " ratio " << c.ratio;
    }
}

}  // namespace ops_popup_rules_test
