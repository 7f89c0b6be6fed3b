// The account and gateway reply readers, each given the reply's JSON and every value inside it,
// as a hostile back end could place any value under any key. A reader answers its value or none
// and never throws; the node tiers read back equal from their stored form, an accepted check-in
// ad has an https image and 1 to 30 seconds, and the prompt configuration stays in its ranges.
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "account/account_verdict.h"
#include "account/daily_checkin.h"
#include "account/guest_quota_cycle.h"
#include "account/membership_state.h"
#include "account/ops_popup.h"
#include "account/remote_subscription_refresh.h"
#include "account/session_policy.h"
#include "common/json_parse.h"
#include "fuzz_support.h"
#include "gateway/guest_vip_transfer.h"
#include "gateway/region_access.h"
#include "selection/node_tiers.h"
#include "selection/probe_confirm.h"
#include "telemetry/client_report_outbox.h"

namespace {

// Values deeper than this are not visited one by one: the readers look a few levels down.
constexpr int VISIT_DEPTH = 4;

// An accepted house ad shows an https image for 1 to 30 seconds, and links to https or nowhere.
void checkAd(const Json& value) {
    const std::optional<CheckinAd> ad = CheckinAd::tryParse(value);
    if (!ad) {
        return;
    }
    const auto https = [](const QString& url) {
        const QUrl parsed(url, QUrl::StrictMode);
        return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
    };
    const std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    FUZZ_CHECK(ad->id > 0 && ad->seconds >= 1 && ad->seconds <= CheckinAd::MAX_SECONDS, "ad out of range: " + shown);
    FUZZ_CHECK(https(ad->imageUrl), "ad image not https: " + shown);
    FUZZ_CHECK(!ad->linkUrl || https(*ad->linkUrl), "ad link not https: " + shown);
}

void readAll(const Json& value) {
    try {
        (void)OpsPopup::parse(value);
        (void)OpsPopupLink::parse(value);
        const std::optional<DailyCheckinStatus> status = DailyCheckinStatus::tryParse(value);
        FUZZ_CHECK(!status || value.is_object(), "a check-in status from a non-map");
        checkAd(value);
        (void)GuestQuotaCycle::parse(value);
        (void)GuestQuotaProtection::parse(value, 1'700'000'000, 1'690'000'000);
        (void)GuestQuotaEmergencyReceipt::parse(value, 1'700'000'000, 1LL << 30);
        (void)MembershipSnapshot::parse(value, QStringLiteral("u1"), 1);
        (void)SubscriptionRefreshCommand::parse(value, 1'700'000'000);
        (void)ConnectionSessionPolicy::tryParse(value);
        (void)ConnectionSessionPolicy::parse(value);
        (void)SessionUx::parse(value);
        (void)SessionClientFlags::parse(value);
        for (const AccountPromptConfig& config : {AccountPromptConfig::fromConfig(value), AccountPromptConfig::parse(value)}) {
            FUZZ_CHECK(config.nearQuotaPct >= 80 && config.nearQuotaPct <= 90 && config.guardRollout >= 0 &&
                           config.guardRollout <= 100 && config.checkinRollout >= 0 && config.checkinRollout <= 100,
                       "prompt config out of range: " + value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        (void)RegionAccessDecision::tryParse(value);
        (void)GuestVipPending::tryParse(value);
        (void)GuestVipTransferred::tryParse(value);
        (void)LockedVipNode::tryParse(value);
        (void)ProbeConfirmConfig::tryParse(value);
        (void)ClientReportAck::tryParse(value);
        const NodeTierInfo tiers = NodeTierInfo::parse(value);
        FUZZ_CHECK(NodeTierInfo::parse(tiers.toJson()) == tiers, tiers.toJson().dump());
    } catch (const std::exception& e) {
        fuzz::fail("a reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJson(std::string(fuzz::textOf(data, size)));
    if (!value.is_discarded()) {
        fuzz::eachValue(value, VISIT_DEPTH, readAll);
    }
    return 0;
}
