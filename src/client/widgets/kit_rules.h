#pragma once

#include <QtCore/QMarginsF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include "enum/view_enums.h"
#include "models/subscription_info.h"

class Theme;

// What the screen kit's elements decide; their QML only draws it.
namespace KitRules {

struct CardColors {
    QColor background;
    QColor foreground;
    // A border width of 0 means no border.
    QColor border;
    double borderWidth = 0;
    bool operator==(const CardColors&) const = default;
};

// A common card's colours from the roles of its scheme. `active`: hovered, focused or pressed.
CardColors cardColors(CommonCardType type, bool selected, bool active, const Theme& roles);

// An InfoHeader's padding: baseInfoEdgeInsets, with 8 (scaled the same way) less at top and
// bottom when actions share the row.
QMarginsF infoHeaderInsets(bool hasActions, double textScale);
// The height of the InfoHeader's action box: one title-small line and 16 scaled with the text.
double infoHeaderActionHeight(double titleSmallHeight, double textScale);

// The disabled look: each channel becomes 0.2126 R + 0.7152 G + 0.0722 B + 30, clamped to
// 0..255; alpha stays.
QColor grey(const QColor& color);

// Whether `code`, exactly as typed, has `expectedDigest` (hexadecimal, either case) as its
// SHA-256 digest. The comparison takes the same time wherever the digests differ.
bool secretMatches(const QString& code, const QString& expectedDigest);

// A subscription's traffic strip: nothing without a total; else the used share and
// "1GB / 10GB · <expiry>", the expiry as "yyyy-MM-dd" or `noExpiry` for a subscription
// without end.
struct SubscriptionStrip {
    bool shown = false;
    double progress = 0;
    QString text;
    bool operator==(const SubscriptionStrip&) const = default;
};
SubscriptionStrip subscriptionStrip(const SubscriptionInfo& info, const QString& noExpiry);

}  // namespace KitRules
