#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "common/json_value.h"
#include "providers/cell.h"
#include "providers/provider.h"
#include "telemetry/client_report_outbox.h"

class CellHolder;
class GatewayClient;
class ProviderContainer;
class QObject;

// The daily check-in under the dashboard's card and the account prompts: the tolerant status
// reader, the offer, the claim with its retention steps, the change signal the screens reload
// on, and the house ad shown before a claim.

// The check-in state the back end reports. Booleans and integers are read tolerantly (see
// tryParse).
struct DailyCheckinStatus {
    bool enabled = false;
    bool checkedInToday = false;
    qint64 streak = 0;              // days in a row
    qint64 periodGrantedBytes = 0;
    qint64 periodCapBytes = 0;
    qint64 nextRewardBytes = 0;
    qint64 rewardBytes = 0;         // just granted

    bool operator==(const DailyCheckinStatus&) const = default;

    // None unless `value` is a map with a usable "enabled" and "checked_in_today": a JSON
    // boolean, a number (true unless 0), or "1", "0", "true", "false" in any case. Integers are
    // a number (cut toward zero) or a decimal text; anything else is 0.
    static std::optional<DailyCheckinStatus> tryParse(const Json& value);
};

enum class DailyCheckinClaimOutcome { granted, alreadyToday, capReached, disabled, failed };

template <>
struct EnumInfo<DailyCheckinClaimOutcome> {
    static constexpr std::string_view typeName = "DailyCheckinClaimOutcome";
    static constexpr EnumEntry<DailyCheckinClaimOutcome> entries[] = {
        {DailyCheckinClaimOutcome::granted, "granted"},       {DailyCheckinClaimOutcome::alreadyToday, "alreadyToday"},
        {DailyCheckinClaimOutcome::capReached, "capReached"}, {DailyCheckinClaimOutcome::disabled, "disabled"},
        {DailyCheckinClaimOutcome::failed, "failed"},
    };
};

struct DailyCheckinClaimResult {
    DailyCheckinClaimOutcome outcome = DailyCheckinClaimOutcome::failed;
    std::optional<DailyCheckinStatus> status;
    qint64 rewardBytes = 0;             // 0 unless granted
    std::optional<QString> errorCode;  // only for failed: "transport" or "code_<n>"

    bool operator==(const DailyCheckinClaimResult&) const = default;
};

// The house ad the card may show before a claim.
struct CheckinAd {
    static constexpr qint64 MAX_SECONDS = 30;

    qint64 id = 0;
    qint64 seconds = 0;              // how long it shows, 1..MAX_SECONDS
    QString imageUrl;                // an https address
    std::optional<QString> linkUrl;  // an https address, or none
    QString title;
    QString body;

    bool operator==(const CheckinAd&) const = default;

    // None unless "kind" is "house_image", "id" an integer above 0, "seconds" an integer in
    // 1..MAX_SECONDS, "image" an https address, and "url" absent, null, "" or an https address.
    static std::optional<CheckinAd> tryParse(const Json& value);
};

// How often a claim ended with a decision of the server; 0 at start. The card and the account
// prompts reload when it rises.
class DailyCheckinChanged : public Cell<int> {
public:
    void rise() { setValue(value() + 1); }
};
extern const Provider<DailyCheckinChanged> dailyCheckinChanged;

// The cell for QML, as an integer `value`.
std::unique_ptr<CellHolder> holdDailyCheckinChanged(ProviderContainer& cells, QObject* parent = nullptr);

// Files one step of a check-in flow: step name, outcome, detail entries and error code.
using DailyCheckinRecorder =
    std::function<void(const QString& step, ReportOutcome outcome, Json detail, std::optional<QString> errCode)>;

// Files each step in the outbox under the flow "retention" and `flowId`, with the detail
// {"policy": "gateway"} followed by the step's own entries.
DailyCheckinRecorder dailyCheckinRecorder(ClientReportOutbox& outbox, QString flowId);

// The status (asked without an ad, language "all") when the check-in is enabled, not yet done
// today and rewards at least a byte; none otherwise and on any failure.
QCoro::Task<std::optional<DailyCheckinStatus>> dailyCheckinOffer(GatewayClient& gateway);

// Claims today's check-in. Files the outcome's step through `recorder`, then, for a decision of
// the server (granted, already today, period cap, disabled), raises `changed`. Never fails.
QCoro::Task<DailyCheckinClaimResult> claimDailyCheckin(GatewayClient& gateway, DailyCheckinChanged& changed,
                                                       DailyCheckinRecorder recorder,
                                                       std::optional<QString> source = std::nullopt);
