/*
 * Adapts the KitRules functions to types QML can use. Lists and maps are converted on the way in
 * and out, enums travel as strings, and the decisions themselves stay in KitRules. The methods are
 * const and keep no state, so a result depends on the arguments alone.
 */
#include "widgets/kit_layout.h"

#include "widgets/kit_navigation_rules.h"

// For 2 actions and a space of 4 the list is {action: 0}, {gap: 4}, {action: 1}, {gap: 8}; each
// map has just one of the two keys, so QML can tell the slots apart by which is present.
QVariantList KitLayout::genActions(int count, double space) const {
    QVariantList out;
    for (const auto& slot : KitRules::genActions(count, space)) {
        out.append(slot.action >= 0 ? QVariantMap{{QStringLiteral("action"), slot.action}}
                                    : QVariantMap{{QStringLiteral("gap"), slot.gap}});
    }
    return out;
}

// Entries are read with toBool(), and "before" has one gap per entry of `shown`, hidden ones
// included, so indexes match the caller's list.
QVariantMap KitLayout::actionGaps(const QVariantList& shown, double space) const {
    std::vector<bool> flags;
    for (const auto& flag : shown) {
        flags.push_back(flag.toBool());
    }
    const auto gaps = KitRules::actionGaps(flags, space);
    QVariantList before;
    for (double gap : gaps.before) {
        before.append(gap);
    }
    return {{QStringLiteral("before"), before}, {QStringLiteral("trailing"), gaps.trailing}};
}

QSizeF KitLayout::dialogContentSize(double viewWidth, double viewHeight) const {
    return KitRules::dialogContentSize(viewWidth, viewHeight);
}

double KitLayout::sideSheetX(double areaWidth, double sheetWidth, double t) const {
    return KitRules::sideSheetX(areaWidth, sheetWidth, t);
}

QVariantMap KitLayout::listHeaderInsets(bool isFirst, double textScale) const {
    const QMarginsF insets = KitRules::listHeaderInsets(isFirst, textScale);
    return {{QStringLiteral("left"), insets.left()},
            {QStringLiteral("top"), insets.top()},
            {QStringLiteral("right"), insets.right()},
            {QStringLiteral("bottom"), insets.bottom()}};
}

// A `tap` other than "text" or "radio" counts as outside and so gives -1. The kind must be spelled
// exactly, in lower case.
int KitLayout::optionsOutcome(const QString& tap, int tappedIndex, int currentIndex) const {
    const auto kind = tap == QLatin1String("text")    ? KitRules::OptionsTap::text
                      : tap == QLatin1String("radio") ? KitRules::OptionsTap::radio
                                                      : KitRules::OptionsTap::outside;
    const auto outcome = KitRules::optionsOutcome(kind, tappedIndex, currentIndex);
    return outcome.chosen ? outcome.index : -1;
}

bool KitLayout::inputResetShown(const QVariant& resetValue, const QString& text) const {
    // Both undefined and null from QML mean that no reset value was given. Other values are
    // compared as strings, so a reset value of 5 equals the text "5".
    const bool given = resetValue.isValid() && !resetValue.isNull();
    return KitRules::inputResetShown(given ? std::optional<QString>(resetValue.toString()) : std::nullopt, text);
}

QString KitLayout::scrollToEndAction(bool enabled, bool wasEnabled, bool dataChanged) const {
    switch (KitRules::scrollToEndAction(enabled, wasEnabled, dataChanged)) {
    case KitRules::ScrollToEndAction::fastToEnd:
        return QStringLiteral("fastToEnd");
    case KitRules::ScrollToEndAction::tryToEnd:
        return QStringLiteral("tryToEnd");
    case KitRules::ScrollToEndAction::none:
        break;
    }
    // Reached through the break above, so the function returns a string on every path.
    return QStringLiteral("none");
}

QVariantMap KitLayout::flingPlan(double pixels, double minExtent, double maxExtent, double velocity,
                                 double minFlingVelocity) const {
    const auto plan = KitRules::flingPlan(pixels, minExtent, maxExtent, velocity, minFlingVelocity);
    const QString kind = plan.kind == KitRules::FlingPlan::Kind::settleAt   ? QStringLiteral("settleAt")
                         : plan.kind == KitRules::FlingPlan::Kind::clamping ? QStringLiteral("clamping")
                                                                            : QStringLiteral("none");
    // The edge has a meaning only with "settleAt"; for the other kinds it is 0, which must not be
    // taken for a position.
    return {{QStringLiteral("kind"), kind}, {QStringLiteral("edge"), plan.edge}};
}

bool KitLayout::fabExtended(double previousY, double y, bool wasExtended) const {
    return KitRules::fabExtended(previousY, y, wasExtended);
}
