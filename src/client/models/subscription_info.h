#pragma once

#include <QtCore/QtGlobal>

#include "common/record.h"

// The traffic and expiry figures a subscription server reports. total 0 means no figure;
// expire is Unix time in seconds, 0 meaning no end. All four 0 stands for no figures at all.
struct SubscriptionInfo {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0;
    bool operator==(const SubscriptionInfo&) const = default;
};

template <>
struct record::Schema<SubscriptionInfo> {
    static constexpr std::string_view name = "SubscriptionInfo";
    static const auto& fields() {
        static const auto f = std::tuple{field("upload", &SubscriptionInfo::upload), field("download", &SubscriptionInfo::download),
                                         field("total", &SubscriptionInfo::total), field("expire", &SubscriptionInfo::expire)};
        return f;
    }
};
