#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <tuple>

#include "common/record.h"

class AppLocalizations;

// A free account's traffic allowance, renewed daily or monthly (counted in Moscow time), as the
// back end describes it: the current cycle, an optional first-month protection of a monthly
// cycle and an optional 1 GiB emergency grant. The description is read strictly: anything
// outside the known shapes drops the whole block, or the named part of it.

// The first-month minimum and the once-a-month 1 GB top-up below 300 MB.
struct GuestQuotaProtection {
    bool tenGigabyteFirstMonth = false;  // the first-month minimum is 10 GB (otherwise 5 GB)
    bool used = false;                   // the top-up was used in this period
    qint64 nextResetAt = 0;              // Unix seconds
    bool operator==(const GuestQuotaProtection&) const = default;

    // The "protection" block of a cycle whose next reset and period start are given; none
    // unless every rule holds.
    static std::optional<GuestQuotaProtection> parse(const Json& value, qint64 nextResetAt,
                                                     std::optional<qint64> periodStart);
};

// A credited 1 GiB emergency grant, part of the cycle's total.
struct GuestQuotaEmergencyReceipt {
    qint64 appliedAt = 0;    // Unix seconds
    qint64 nextResetAt = 0;  // Unix seconds, the cycle's
    bool recurring = false;  // the grant belongs to the monthly campaign
    bool operator==(const GuestQuotaEmergencyReceipt&) const = default;

    // The "emergency" block of a cycle with the given next reset and quota; none unless every
    // rule holds.
    static std::optional<GuestQuotaEmergencyReceipt> parse(const Json& value, qint64 nextResetAt, qint64 quotaBytes);
};

struct GuestQuotaCycle {
    QString mode;    // "daily" or "monthly"
    QString state;   // "active" or "scheduled"
    qint64 nextResetAt = 0;  // Unix seconds
    qint64 quotaBytes = 0;
    std::optional<GuestQuotaEmergencyReceipt> emergency;
    std::optional<GuestQuotaProtection> protection;  // only on an active monthly cycle
    bool operator==(const GuestQuotaCycle&) const = default;

    bool active() const { return state == QLatin1String("active"); }
    bool daily() const { return mode == QLatin1String("daily"); }

    // The cycle block; none unless the cycle's own rules hold. A failing grant or protection
    // drops that part only.
    static std::optional<GuestQuotaCycle> parse(const Json& value);
};

// The moment in the computer's local zone: "2026-11-01 05:00", a no-break space, "(UTC+08:00)".
QString localQuotaResetTime(qint64 seconds);

// The lines the account screens show for the cycle at `nowMs` (Unix milliseconds).
QStringList quotaCycleLines(const AppLocalizations& texts, const GuestQuotaCycle& cycle, qint64 nowMs);

// The protection's rule sentence and its state; the October-only note after a 10 GB rule.
QString quotaProtectionText(const AppLocalizations& texts, const GuestQuotaProtection& protection);

// The remaining data and how the grant renews or ends.
QString quotaAwardSummary(const AppLocalizations& texts, const GuestQuotaCycle& cycle,
                          const GuestQuotaEmergencyReceipt& grant, qint64 remainingBytes);

template <>
struct record::Schema<GuestQuotaProtection> {
    static constexpr std::string_view name = "GuestQuotaProtection";
    static const auto& fields() {
        static const auto f = std::tuple{record::field("tenGigabyteFirstMonth", &GuestQuotaProtection::tenGigabyteFirstMonth),
                                         record::field("used", &GuestQuotaProtection::used),
                                         record::field("nextResetAt", &GuestQuotaProtection::nextResetAt)};
        return f;
    }
};

template <>
struct record::Schema<GuestQuotaEmergencyReceipt> {
    static constexpr std::string_view name = "GuestQuotaEmergencyReceipt";
    static const auto& fields() {
        static const auto f = std::tuple{record::field("appliedAt", &GuestQuotaEmergencyReceipt::appliedAt),
                                         record::field("nextResetAt", &GuestQuotaEmergencyReceipt::nextResetAt),
                                         record::field("recurring", &GuestQuotaEmergencyReceipt::recurring)};
        return f;
    }
};

template <>
struct record::Schema<GuestQuotaCycle> {
    static constexpr std::string_view name = "GuestQuotaCycle";
    static const auto& fields() {
        static const auto f = std::tuple{record::field("mode", &GuestQuotaCycle::mode),
                                         record::field("state", &GuestQuotaCycle::state),
                                         record::field("nextResetAt", &GuestQuotaCycle::nextResetAt),
                                         record::field("quotaBytes", &GuestQuotaCycle::quotaBytes),
                                         record::field("emergency", &GuestQuotaCycle::emergency),
                                         record::field("protection", &GuestQuotaCycle::protection)};
        return f;
    }
};
