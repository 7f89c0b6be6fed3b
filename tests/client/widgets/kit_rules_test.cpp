/*
 * Checks the kit's small value rules: card colours, header insets, greying, the secret code, the
 * subscription strip and the easing curves. Inputs go straight into the functions and results are
 * compared with tables, so the cases are independent of each other. Where a table is built with
 * the same helpers as the rule, fixed numbers follow it, so that a mistake in a shared helper
 * still shows.
 */
#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "theme/color_extension.h"
#include "theme/theme.h"
#include "widgets/ease.h"
#include "widgets/kit_rules.h"

namespace {

using KitRules::CardColors;

// A filled card has a border width of 0, and when selected looks the same whether active or not. A
// plain card has a border 1 wide, and interaction changes only that border: it turns to the
// primary colour at 80 percent when selected and at 60 percent when not.
TEST(KitRules, CardColorsFollowTypeSelectionAndInteraction) {
    const Theme roles;  // Material 3's light baseline
    const QColor none = Qt::transparent;
    struct Case {
        CommonCardType type;
        bool selected;
        bool active;
        CardColors expected;
    };
    const Case cases[] = {
        {CommonCardType::filled, true, false,
         {ColorExtension::opacity80(roles.secondaryContainer()), roles.onSecondaryContainer(), none, 0}},
        {CommonCardType::filled, false, false, {roles.surfaceContainerHigh(), roles.onSurfaceVariant(), none, 0}},
        {CommonCardType::filled, true, true,
         {ColorExtension::opacity80(roles.secondaryContainer()), roles.onSecondaryContainer(), none, 0}},
        {CommonCardType::plain, true, false,
         {roles.secondaryContainer(), roles.onSecondaryContainer(), roles.primary(), 1}},
        {CommonCardType::plain, false, false,
         {roles.surfaceContainerLow(), roles.onSurfaceVariant(), roles.surfaceContainerHighest(), 1}},
        {CommonCardType::plain, true, true,
         {roles.secondaryContainer(), roles.onSecondaryContainer(), ColorExtension::opacity80(roles.primary()), 1}},
        {CommonCardType::plain, false, true,
         {roles.surfaceContainerLow(), roles.onSurfaceVariant(), ColorExtension::opacity60(roles.primary()), 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KitRules::cardColors(c.type, c.selected, c.active, roles), c.expected)
            << enumName(c.type) << " selected " << c.selected << " active " << c.active;
    }
    // 0.8 × 255 = 204, and 0.6 × 255 = 153 below. The table takes its colours from ColorExtension
    // itself, so only these two lines pin the actual alpha.
    EXPECT_EQ(KitRules::cardColors(CommonCardType::filled, true, false, roles).background.alpha(), 204);
    EXPECT_EQ(KitRules::cardColors(CommonCardType::plain, false, true, roles).border.alpha(), 153);
}

// The factor moves half as far as the text scale and stops at 1: 0.8 gives 0.9 and so 16 × 0.9 =
// 14.4, while 1.4 leaves 16 alone. Actions halve the top and bottom insets, not the sides.
TEST(KitRules, InfoHeaderInsetsShrinkWithSmallTextOnly) {
    struct Case {
        bool hasActions;
        double scale;
        QMarginsF insets;
    };
    const Case cases[] = {
        {false, 1.0, {16, 16, 16, 16}},
        {true, 1.0, {16, 8, 16, 8}},
        {false, 0.8, {14.4, 14.4, 14.4, 14.4}},
        {true, 0.8, {14.4, 7.2, 14.4, 7.2}},
        {false, 1.4, {16, 16, 16, 16}},
        {true, 1.4, {16, 8, 16, 8}},
    };
    for (const auto& c : cases) {
        const QMarginsF insets = KitRules::infoHeaderInsets(c.hasActions, c.scale);
        EXPECT_NEAR(insets.left(), c.insets.left(), 1e-9) << c.hasActions << " " << c.scale;
        EXPECT_NEAR(insets.top(), c.insets.top(), 1e-9) << c.hasActions << " " << c.scale;
        EXPECT_NEAR(insets.right(), c.insets.right(), 1e-9) << c.hasActions << " " << c.scale;
        EXPECT_NEAR(insets.bottom(), c.insets.bottom(), 1e-9) << c.hasActions << " " << c.scale;
    }
    // The action box grows with the text in both directions.
    EXPECT_DOUBLE_EQ(KitRules::infoHeaderActionHeight(20, 1.0), 36);
    // Here the factor is not capped: the padding of 16 becomes 16 × 1.2 = 19.2 at scale 1.4 and is
    // added to the content's height.
    EXPECT_DOUBLE_EQ(KitRules::infoHeaderActionHeight(28, 1.4), 28 + 19.2);
    EXPECT_DOUBLE_EQ(KitRules::infoHeaderActionHeight(16, 0.8), 16 + 14.4);
}

// The grey is the weighted brightness of the three channels plus 30, rounded and cut at 255. Pure
// red weighs 0.2126 × 255 = 54.2, so it becomes 84, and 240 would reach 270 and stops at 255.
// Alpha passes through, even when it is 0.
TEST(KitRules, GreyKeepsAlphaAndLiftsByThirty) {
    struct Case {
        QColor in;
        QColor out;
    };
    const Case cases[] = {
        {QColor(0, 0, 0, 255), QColor(30, 30, 30, 255)},
        {QColor(255, 255, 255, 128), QColor(255, 255, 255, 128)},
        {QColor(255, 0, 0, 255), QColor(84, 84, 84, 255)},     // 54.2 + 30
        {QColor(0, 255, 0, 10), QColor(212, 212, 212, 10)},    // 182.4 + 30
        {QColor(0, 0, 255, 0), QColor(48, 48, 48, 0)},         // 18.4 + 30
        {QColor(240, 240, 240, 255), QColor(255, 255, 255, 255)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KitRules::grey(c.in), c.out) << c.in.name(QColor::HexArgb).toStdString();
    }
}

QString sha256(const QByteArray& text) { return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()); }

// The typed code is hashed as UTF-8, without trimming or changing case, and compared with the
// stored hex digest, whose letter case does not matter. An empty code is refused even against its
// own correct digest. A digest one digit short, one digit long or empty never matches.
TEST(KitRules, SecretCodeIsCheckedExactlyAsTyped) {
    const QString digest = sha256("open sesame");
    struct Case {
        QString code;
        QString expected;
        bool matches;
    };
    const Case cases[] = {
        {"open sesame", digest, true},
        {"open sesame", digest.toUpper(), true},
        {"", sha256(""), false},
        {"open sesame ", digest, false},
        {" open sesame", digest, false},
        {"open sesame ", sha256("open sesame "), true},
        {"Open sesame", digest, false},
        {"open sesame", digest.left(63), false},
        {"open sesame", digest + "0", false},
        {"open sesame", "", false},
        {"密码", sha256(QStringLiteral("密码").toUtf8()), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KitRules::secretMatches(c.code, c.expected), c.matches) << c.code.toStdString() << " / " << c.expected.toStdString();
    }
}

TEST(KitRules, SubscriptionStripShowsUsedOfTotalAndExpiry) {
    const QString never = QStringLiteral("Long term effective");
    struct Case {
        SubscriptionInfo info;
        KitRules::SubscriptionStrip expected;
    };
    // The first two numbers are added as the used amount: 2 × 536870912 bytes is 1GB, a tenth of
    // 10GB. Use beyond the total is not cut, so 1536 of 1024 gives 1.5. A total of 0 yields an
    // empty strip, even with usage and an expiry present. An expiry of 0 shows the long-term text.
    const Case cases[] = {
        {{536870912, 536870912, 10737418240, 0}, {true, 0.1, "1GB / 10GB · Long term effective"}},
        {{0, 1536, 1024, 0}, {true, 1.5, "1.5KB / 1KB · Long term effective"}},
        {{5, 5, 0, 1700000000}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KitRules::subscriptionStrip(c.info, never), c.expected) << c.info.total;
    }
    // An expiry shows as the local date.
    const qint64 expire = QDateTime(QDate(2031, 7, 9), QTime(12, 0)).toSecsSinceEpoch();
    EXPECT_EQ(KitRules::subscriptionStrip({0, 0, 1024, expire}, never).text, QStringLiteral("0B / 1KB · 2031-07-09"));
}

// Easing must start at 0 and end at 1, or an animation would jump at its ends. Between them the
// values may leave that range, and the back curves depend on it, so they must not be clamped.
TEST(Ease, CurvesEndWhereTheyShouldAndBackCurvesOvershoot) {
    const QVariantList curves[] = {Ease::easeOut(),     Ease::easeOutCubic(), Ease::easeInOut(),
                                   Ease::easeOutBack(), Ease::easeInBack(),   Ease::ease(),
                                   Ease::standardDecelerate()};
    for (const auto& points : curves) {
        const QEasingCurve curve = Ease::curve(points);
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-6);
        EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-6);
    }
    const Ease ease;
    // The overshoot comes late in the outward curve, above 1 at 0.8, and early in the inward one,
    // below 0 at 0.2.
    EXPECT_GT(ease.valueAt(Ease::easeOutBack(), 0.8), 1.0);
    EXPECT_LT(ease.valueAt(Ease::easeInBack(), 0.2), 0.0);
    // Decelerating curves are past the middle at half time, ease-in-out is at it.
    EXPECT_GT(ease.valueAt(Ease::easeOut(), 0.5), 0.5);
    // Tells the two decelerating curves apart: the standard one has covered more of the way by
    // half time.
    EXPECT_GT(ease.valueAt(Ease::standardDecelerate(), 0.5), ease.valueAt(Ease::easeOut(), 0.5));
    EXPECT_NEAR(ease.valueAt(Ease::easeInOut(), 0.5), 0.5, 1e-3);
}

}  // namespace
