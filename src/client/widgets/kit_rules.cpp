/*
 * Turns the state of a few screen elements into values ready to draw: card colours, header sizes,
 * the disabled grey, the outcome of a digest check and a traffic strip. The functions keep nothing
 * between calls, so a caller has to ask again when an input such as the scheme, the selection or
 * the text scale changes.
 */
#include "widgets/kit_rules.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/date_time_extension.h"
#include "common/num_ext.h"
#include "config/constants.h"
#include "models/traffic.h"
#include "theme/color_extension.h"
#include "theme/theme.h"

namespace {

constexpr double CARD_BORDER_WIDTH = 1;
// Taken off the header's top and bottom padding when actions share the row: the action box is
// taller than the label.
constexpr double INFO_HEADER_ACTION_TRIM = 8;
constexpr double INFO_HEADER_ACTION_PADDING = 16;
// The disabled look's luminance weights (BT.709) and its lift towards grey.
constexpr double GREY_RED = 0.2126;
constexpr double GREY_GREEN = 0.7152;
constexpr double GREY_BLUE = 0.0722;
constexpr double GREY_LIFT = 30;
constexpr int SHA256_HEX_LENGTH = 64;

}  // namespace

namespace KitRules {

CardColors cardColors(CommonCardType type, bool selected, bool active, const Theme& roles) {
    CardColors out;
    out.foreground = selected ? roles.onSecondaryContainer() : roles.onSurfaceVariant();
    // A filled card shows its state by background and foreground alone: `active` has no effect
    // here, and borderWidth keeps its default of 0.
    if (type == CommonCardType::filled) {
        out.background = selected ? ColorExtension::opacity80(roles.secondaryContainer()) : roles.surfaceContainerHigh();
        out.border = Qt::transparent;
        return out;
    }
    out.background = selected ? roles.secondaryContainer() : roles.surfaceContainerLow();
    out.borderWidth = CARD_BORDER_WIDTH;
    // Hover, focus and press touch only the border; the other colours depend on `selected`.
    if (active) {
        out.border = selected ? ColorExtension::opacity80(roles.primary()) : ColorExtension::opacity60(roles.primary());
    } else {
        out.border = selected ? roles.primary() : roles.surfaceContainerHighest();
    }
    return out;
}

QMarginsF infoHeaderInsets(bool hasActions, double textScale) {
    QMarginsF insets = baseInfoEdgeInsets(textScale);
    if (hasActions) {
        // The trim is scaled like the insets it is taken from, so the proportions hold at larger
        // text sizes.
        const double trim = NumExt::mAp(INFO_HEADER_ACTION_TRIM, textScale);
        insets.setTop(insets.top() - trim);
        insets.setBottom(insets.bottom() - trim);
    }
    return insets;
}

double infoHeaderActionHeight(double titleSmallHeight, double textScale) {
    return titleSmallHeight + NumExt::ap(INFO_HEADER_ACTION_PADDING, textScale);
}

QColor grey(const QColor& color) {
    const QColor rgb = color.toRgb();
    // Pure red (255, 0, 0) gives 54.2 + 30 = 84.2, so level 84. White gives 255 + 30 = 285, which
    // is why the clamp is needed before QColor, whose channels end at 255.
    const double g = GREY_RED * rgb.red() + GREY_GREEN * rgb.green() + GREY_BLUE * rgb.blue() + GREY_LIFT;
    const int level = static_cast<int>(std::lround(std::clamp(g, 0.0, 255.0)));
    return QColor(level, level, level, rgb.alpha());
}

bool secretMatches(const QString& code, const QString& expectedDigest) {
    // An empty code is refused before hashing, so it cannot match even the digest of empty input.
    if (code.isEmpty()) {
        return false;
    }
    const QByteArray bytes = code.toUtf8();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()), digest);
    const QByteArray actual = QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex();
    // toHex() writes lower case, so the expected digest is lowered to compare byte for byte.
    const QByteArray expected = expectedDigest.toLatin1().toLower();
    // The comparison below reads exactly 64 bytes from both buffers; a shorter digest would be
    // read past its end.
    if (expected.size() != SHA256_HEX_LENGTH) {
        return false;
    }
    return CRYPTO_memcmp(actual.constData(), expected.constData(), SHA256_HEX_LENGTH) == 0;
}

SubscriptionStrip subscriptionStrip(const SubscriptionInfo& info, const QString& noExpiry) {
    // Also keeps the division below from having a zero divisor.
    if (info.total == 0) {
        return {};
    }
    SubscriptionStrip out;
    out.shown = true;
    // Both counters become doubles before the addition, so the sum cannot overflow an integer.
    // Upload 1 and download 2 of a total of 10 give a progress of 0.3; the share is not clamped,
    // so use beyond the total gives more than 1.
    const double used = static_cast<double>(info.upload) + static_cast<double>(info.download);
    out.progress = used / static_cast<double>(info.total);
    const QString expiry =
        info.expire == 0 ? noExpiry : DateTimeExtension::show(WallTime{std::chrono::seconds{info.expire}});
    out.text = TrafficShowExt::show(NumExt::traffic(used)) + QStringLiteral(" / ") +
               TrafficShowExt::show(NumExt::traffic(static_cast<double>(info.total))) + QStringLiteral(" · ") + expiry;
    return out;
}

}  // namespace KitRules
