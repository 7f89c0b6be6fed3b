#pragma once

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <optional>

#include "account/ops_popup.h"
#include "shell/app_state_manager.h"

// The server-driven popups' decisions, pure: when the host waits, which popups it offers and in
// which order, what a popup's link leads to, and how the card lays itself out.
namespace ops_popup_rules {

// What the host sees at one tick.
struct BlockInputs {
    bool shown = true;                           // the host is on screen
    bool signedIn = true;                        // the gateway holds a signed-in session
    bool replyIngested = true;                   // the ads feed took in a reply since the start
    std::optional<AppLifecycleState> lifecycle;  // the last state heard; none before any
    bool updateCheckRunning = false;             // the silent start-up update check runs
    bool connecting = false;                     // the connect flow is checking
    bool hasNavigator = true;                    // the root navigator is there
    bool navigatorCanPop = false;                // a page, dialog or sheet lies above home
    int ticks = 4;                               // ticks since the last pointer-down
};

// A pointer-down this many ticks ago or later still counts as interaction (about 2 s).
inline constexpr int QUIET_TICKS = 4;

// The first reason that holds, in the fixed order ("disabled", "not_ready", "no_fresh_bundle",
// "background", "update_check", "connecting", "no_navigator", "route", "interaction"); empty
// when none does.
QString blockedReason(const BlockInputs& in);

// The popups that are not closable, then the closable ones, each in feed order; the closable
// ones not at all when one was displayed today.
QList<OpsPopup> candidates(const QList<OpsPopup>& popups, bool closableUsedToday);

// The popup's link as the host follows it: a store or plan link counts as none while purchases
// are unavailable.
OpsPopupLink effectiveLink(const OpsPopup& popup, bool purchaseAvailable);

// A loaded image's width over height within 0.25..4; none when a side is below 1 pixel.
std::optional<double> measuredRatio(QSize size);

// The card's geometry in a space of `maxWidth` by `maxHeight`.
struct CardLayout {
    double cardWidth = 0;
    double imageHeight = 0;    // 0 without an image box
    double maxCardHeight = 0;
    bool operator==(const CardLayout&) const = default;
};
CardLayout cardLayout(double maxWidth, double maxHeight, double imageRatio, bool hasImage);

}  // namespace ops_popup_rules
