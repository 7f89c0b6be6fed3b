/*
 * Reads the gateway's check-in answers into typed values and turns a claim into an outcome, a
 * filed report step and, when the server made a decision, a change signal. dailyCheckinOffer()
 * passes a status on only when there is something to claim. claimDailyCheckin() sends the claim,
 * reads the same status shape out of the reply and picks the outcome by the reply's code. Both
 * absorb a failed request, so a caller sees no offer or a failed result instead of an exception.
 * Steps go through a recorder handed in by the caller, which dailyCheckinRecorder() can build over
 * the outbox.
 */
#include "account/daily_checkin.h"

#include "account/account_wire.h"
#include "account/ops_popup.h"
#include "common/async/detached.h"
#include "common/record.h"
#include "gateway/gateway_client.h"
#include "providers/cell_holder.h"
#include "providers/container.h"

namespace {

// The flow every check-in step is filed under.
constexpr auto CHECKIN_FLOW = "retention";
// The back end's refusals that are decisions rather than failures.
constexpr qint64 CHECKIN_DISABLED = 4201;
constexpr qint64 CHECKIN_ALREADY_TODAY = 4202;
constexpr qint64 CHECKIN_PERIOD_CAP = 4203;
// The only house ad kind the card can show.
constexpr auto CHECKIN_AD_KIND = "house_image";

// None means unreadable, which the status reader must keep apart from false. The number 0.5 and
// the text "TRUE" both give true, while "yes", null or an object gives none.
std::optional<bool> checkinBool(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).toLower();
        if (text == QLatin1String("1") || text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("0") || text == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

// Falls back to 0 instead of failing, so one unreadable counter doesn't discard the whole status:
// 2.9 gives 2, the text "12" gives 12, null gives 0.
qint64 checkinInteger(const Json& value) {
    if (!value.is_number() && !value.is_string()) {
        return 0;
    }
    try {
        // Numbers are cut toward zero; texts must hold a decimal integer.
        return record::readInteger<qint64>(value, value.is_string() ? record::IntRule::lenient : record::IntRule::truncate);
    } catch (const RecordError&) {
        return 0;
    }
}

std::optional<QString> checkinHttps(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value.get<std::string>());
    return opsPopupHttpsLink(text) ? std::optional(text) : std::nullopt;
}

QString checkinText(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// `first`'s entries followed by `second`'s.
Json checkinJoined(Json first, const Json& second) {
    // On a shared key the entry of `second` wins. `first` is taken by value, so a caller's named
    // object stays as it was.
    for (const auto& [key, value] : second.items()) {
        first[key] = value;
    }
    return first;
}

}  // namespace

std::optional<DailyCheckinStatus> DailyCheckinStatus::tryParse(const Json& value) {
    using account_wire::at;
    const auto enabled = checkinBool(at(value, "enabled"));
    const auto checkedIn = checkinBool(at(value, "checked_in_today"));
    // Only these two flags are required: without them nobody can tell whether a claim is possible.
    // The counters below have 0 to fall back on.
    if (!enabled || !checkedIn) {
        return std::nullopt;
    }
    return DailyCheckinStatus{
        .enabled = *enabled,
        .checkedInToday = *checkedIn,
        .streak = checkinInteger(at(value, "streak")),
        .periodGrantedBytes = checkinInteger(at(value, "period_granted_bytes")),
        .periodCapBytes = checkinInteger(at(value, "period_cap_bytes")),
        .nextRewardBytes = checkinInteger(at(value, "next_reward_bytes")),
        .rewardBytes = checkinInteger(at(value, "reward_bytes")),
    };
}

std::optional<CheckinAd> CheckinAd::tryParse(const Json& value) {
    using namespace account_wire;
    if (textAt(value, "kind") != QLatin1String(CHECKIN_AD_KIND)) {
        return std::nullopt;
    }
    const auto id = integerAt(value, "id");
    const auto seconds = integerAt(value, "seconds");
    const auto image = checkinHttps(at(value, "image"));
    // Each optional is tested before it is read, so the order within each pair matters. With
    // MAX_SECONDS at 30, a duration of 30 passes while 0 and 31 reject the ad.
    if (!id || *id <= 0 || !seconds || *seconds < 1 || *seconds > MAX_SECONDS || !image) {
        return std::nullopt;
    }
    std::optional<QString> link;
    const Json& url = at(value, "url");
    // A missing link and a bad one are different cases: null or "" leaves the ad without a link,
    // but a number or an address that isn't https rejects the whole ad, not just its link.
    if (!url.is_null() && url != "") {
        link = checkinHttps(url);
        if (!link) {
            return std::nullopt;
        }
    }
    return CheckinAd{
        .id = *id,
        .seconds = *seconds,
        .imageUrl = *image,
        .linkUrl = link,
        .title = checkinText(at(value, "title")),
        .body = checkinText(at(value, "body")),
    };
}

const Provider<DailyCheckinChanged> dailyCheckinChanged =
    makeProvider<DailyCheckinChanged>(QStringLiteral("dailyCheckinChanged"), CellLifetime::kept);

std::unique_ptr<CellHolder> holdDailyCheckinChanged(ProviderContainer& cells, QObject* parent) {
    return CellHolder::hold(cells, dailyCheckinChanged, [](int value) { return QVariant(value); }, parent);
}

// The returned function holds a reference to the outbox, which must outlive it, and its own copy
// of the flow id. Recording is detached: the caller goes on without waiting and learns nothing of
// the result. A step's own "policy" entry would replace "gateway".
DailyCheckinRecorder dailyCheckinRecorder(ClientReportOutbox& outbox, QString flowId) {
    return [&outbox, flowId](const QString& step, ReportOutcome outcome, Json detail, std::optional<QString> errCode) {
        detached(outbox.record(checkinJoined(Json{{"policy", "gateway"}}, detail), QString::fromLatin1(CHECKIN_FLOW), flowId,
                               outcome, step, ClientReportOptions{.errCode = std::move(errCode)}));
    };
}

QCoro::Task<std::optional<DailyCheckinStatus>> dailyCheckinOffer(GatewayClient& gateway) {
    std::optional<Json> data;
    try {
        auto asking = gateway.engagementApi().dailyCheckinStatus(false, QStringLiteral("all"));
        data = co_await std::move(asking);
    } catch (...) {
        co_return std::nullopt;
    }
    const auto status = data ? DailyCheckinStatus::tryParse(*data) : std::nullopt;
    // An unreadable reward counts as 0 and so gives no offer, even when the check-in is enabled
    // and still open today.
    if (!status || !status->enabled || status->checkedInToday || status->nextRewardBytes < 1) {
        co_return std::nullopt;
    }
    co_return status;
}

// The gateway and the change signal are held by reference across the wait and must outlive the
// task; the recorder and the source are its own copies.
QCoro::Task<DailyCheckinClaimResult> claimDailyCheckin(GatewayClient& gateway, DailyCheckinChanged& changed,
                                                       DailyCheckinRecorder recorder, std::optional<QString> source) {
    // Starts as an empty object rather than null, so joining it or filing it without a source
    // simply adds no entries.
    Json sourceDetail = Json::object();
    if (source) {
        sourceDetail["source"] = source->toStdString();
    }
    std::optional<GwResult> reply;
    try {
        auto claiming = gateway.engagementApi().dailyCheckin();
        reply = co_await std::move(claiming);
    } catch (...) {
        reply.reset();
    }
    // Empty when the request threw. No server decision is known then, so the claim returns without
    // raising the signal.
    if (!reply) {
        const QString error = QStringLiteral("transport");
        recorder(QStringLiteral("checkin_failed"), ReportOutcome::fail, sourceDetail, error);
        co_return DailyCheckinClaimResult{.outcome = DailyCheckinClaimOutcome::failed, .errorCode = error};
    }
    std::optional<DailyCheckinStatus> status = DailyCheckinStatus::tryParse(reply->data);
    DailyCheckinClaimResult result{.status = status};
    switch (reply->code) {
        case 0: {
            result.outcome = DailyCheckinClaimOutcome::granted;
            // The code alone decides that the claim was granted. If the status in the reply can't
            // be read, the outcome stays granted, with a reward and a streak of 0.
            result.rewardBytes = status ? status->rewardBytes : 0;
            const Json detail{{"reward_bytes", result.rewardBytes}, {"streak", status ? status->streak : 0}};
            recorder(QStringLiteral("checkin_success"), ReportOutcome::ok, checkinJoined(detail, sourceDetail),
                     std::nullopt);
            break;
        }
        case CHECKIN_DISABLED:
            result.outcome = DailyCheckinClaimOutcome::disabled;
            // Drops even a readable status, so a disabled result carries none; the other decisions
            // keep theirs.
            result.status.reset();
            recorder(QStringLiteral("checkin_disabled"), ReportOutcome::skip, sourceDetail, std::nullopt);
            break;
        case CHECKIN_ALREADY_TODAY:
            result.outcome = DailyCheckinClaimOutcome::alreadyToday;
            recorder(QStringLiteral("checkin_already_done"), ReportOutcome::skip, sourceDetail, std::nullopt);
            break;
        case CHECKIN_PERIOD_CAP:
            result.outcome = DailyCheckinClaimOutcome::capReached;
            recorder(QStringLiteral("checkin_period_cap"), ReportOutcome::skip, sourceDetail, std::nullopt);
            break;
        default:
            result.outcome = DailyCheckinClaimOutcome::failed;
            // An unknown code keeps its number for the report: 5000 becomes "code_5000".
            result.errorCode = QStringLiteral("code_") + QString::number(reply->code);
            recorder(QStringLiteral("checkin_failed"), ReportOutcome::fail, sourceDetail, result.errorCode);
            // Returns from inside the switch to skip the signal below, since this is a failure and
            // not a decision.
            co_return result;
    }
    changed.rise();
    co_return result;
}
