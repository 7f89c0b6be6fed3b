#pragma once

#include <QtCore/QString>

#include <optional>

#include "models/subscription_info.h"

namespace SubscriptionInfoExt {

// The figures of a "subscription-userinfo" header value ("upload=1; download=2; total=3;
// expire=4"). Parts are split at ";" and trimmed; a part is "key=value" with the key compared
// exactly and the value read up to a further "=" as a decimal integer (optional sign, blanks
// around it). A later part replaces an earlier one of the same key. Whatever cannot be read, a
// negative value and an absent header give 0.
SubscriptionInfo formHString(const std::optional<QString>& header);

}  // namespace SubscriptionInfoExt
