/*
 * Each function here works from its arguments alone and keeps nothing between calls, so the caller
 * supplies every fact, such as whether a closable popup was already displayed today. The results
 * feed one presentation in turn: may it start, which popups come first, where the link leads, and
 * how large the card and its image are.
 */
#include "pages/ops_popup/ops_popup_rules.h"

#include <algorithm>

namespace {
// The card keeps this much of the space free around it (24 on each side).
constexpr double CARD_MARGIN = 48;
// The width stops growing once the space is 448 wide.
constexpr double CARD_MAX_WIDTH = 400;
// The image box's ratio when the popup gives none.
constexpr double DEFAULT_RATIO = 16.0 / 9.0;
constexpr double MIN_RATIO = 0.25;
constexpr double MAX_RATIO = 4.0;
}  // namespace

namespace ops_popup_rules {

QString blockedReason(const BlockInputs& in) {
    if (!in.shown) {
        return QStringLiteral("disabled");
    }
    if (!in.signedIn) {
        return QStringLiteral("not_ready");
    }
    if (!in.replyIngested) {
        return QStringLiteral("no_fresh_bundle");
    }
    // A lifecycle not yet heard does not block; only a known state other than resumed does.
    if (in.lifecycle && *in.lifecycle != AppLifecycleState::resumed) {
        return QStringLiteral("background");
    }
    if (in.updateCheckRunning) {
        return QStringLiteral("update_check");
    }
    if (in.connecting) {
        return QStringLiteral("connecting");
    }
    if (!in.hasNavigator) {
        return QStringLiteral("no_navigator");
    }
    if (in.navigatorCanPop) {
        return QStringLiteral("route");
    }
    // Counts 0 to 3 block, and 4 is the first that passes.
    if (in.ticks < QUIET_TICKS) {
        return QStringLiteral("interaction");
    }
    return {};
}

QList<OpsPopup> candidates(const QList<OpsPopup>& popups, bool closableUsedToday) {
    QList<OpsPopup> out;
    // Two passes keep the feed order inside each group: closable A, fixed B, closable C gives B,
    // A, C, or B alone once a closable one was used today.
    std::ranges::copy_if(popups, std::back_inserter(out), [](const OpsPopup& popup) { return !popup.closable; });
    if (!closableUsedToday) {
        std::ranges::copy_if(popups, std::back_inserter(out), &OpsPopup::closable);
    }
    return out;
}

OpsPopupLink effectiveLink(const OpsPopup& popup, bool purchaseAvailable) {
    const bool purchase = popup.link.kind == OpsPopupLinkKind::store || popup.link.kind == OpsPopupLinkKind::plan;
    return purchase && !purchaseAvailable ? OpsPopupLink{} : popup.link;
}

std::optional<double> measuredRatio(QSize size) {
    // Also keeps the division below from meeting a zero height.
    if (size.width() < 1 || size.height() < 1) {
        return std::nullopt;
    }
    return std::clamp(double(size.width()) / double(size.height()), MIN_RATIO, MAX_RATIO);
}

CardLayout cardLayout(double maxWidth, double maxHeight, double imageRatio, bool hasImage) {
    CardLayout layout;
    layout.cardWidth = std::max(0.0, std::min(maxWidth - CARD_MARGIN, CARD_MAX_WIDTH));
    layout.maxCardHeight = std::max(0.0, maxHeight - CARD_MARGIN);
    if (hasImage) {
        const double ratio = imageRatio > 0 ? imageRatio : DEFAULT_RATIO;
        // In a space of 500 by 600 at 16:9 the card is 400 wide and at most 552 high, so the image
        // gets 225. At ratio 0.25 it would want 1600 and is cut to 276, half the card.
        layout.imageHeight = std::min(layout.cardWidth / ratio, layout.maxCardHeight / 2);
    }
    return layout;
}

}  // namespace ops_popup_rules
