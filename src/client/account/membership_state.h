#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/enum_names.h"
#include "common/record.h"

class Preferences;

// The reply of the gateway's "/entitlements" call: the envelope {code, msg, data}.
struct EntitlementsEnvelope {
    qint64 code = 0;  // 0 is success
    QString msg;
    Json data;
};

// What the membership state needs of the gateway client, bound in the composition root.
struct MembershipGateway {
    // The signed-in user id; 0 without one.
    std::function<qint64()> uid;
    // The session is complete: a user id of at least 1 and both per-user keys present.
    std::function<bool()> sessionComplete;
    // The gateway's guest-session flag; may fail.
    std::function<QCoro::Task<bool>()> isGuestSession;
    // Registers a listener called on every sign-in, sign-out and change of user.
    std::function<void(std::function<void()>)> addAccountChangedListener;
    // The entitlements call of the complete session; fails when the call fails.
    std::function<QCoro::Task<EntitlementsEnvelope>()> fetchEntitlements;

    // Answers "no session" and fetches nothing: for a client without a gateway session.
    static MembershipGateway signedOut();
};

enum class MembershipStatus { member, free, unknown };

template <>
struct EnumInfo<MembershipStatus> {
    static constexpr std::string_view typeName = "MembershipStatus";
    static constexpr EnumEntry<MembershipStatus> entries[] = {
        {MembershipStatus::member, "member"},
        {MembershipStatus::free, "free"},
        {MembershipStatus::unknown, "unknown"},
    };
};

// One confirmed entitlements answer of one account scope.
struct MembershipSnapshot {
    QString scope;                     // "vemra:" and the decimal user id
    bool member = false;               // the answer said "member" (otherwise "free")
    QString reason;                    // the answer's "reason" when it is a text
    std::optional<qint64> expiresAt;   // Unix seconds; only for members, none: no expiry
    qint64 confirmedAt = 0;            // Unix milliseconds of the local clock
    bool operator==(const MembershipSnapshot&) const = default;

    bool activeAt(qint64 nowMs) const;
    // The "membership" map of an answer; none unless "state" is "member" or "free" and a
    // member's "expires_at", when given, is an integer (or a text of one) of at least 1.
    static std::optional<MembershipSnapshot> parse(const Json& map, const QString& scope, qint64 confirmedAt);
};

// Whether the signed-in account is a paying member right now, a free account, or still open.
// The answer comes from the entitlements call, is kept per account scope and persisted under
// "membership.v1", so that it outlives a restart, and is re-evaluated when a membership expires.
// `changed` tells listeners after every load, restore, clear, guest-flag change and timer expiry.
//
// Loads are guarded by generations: a forced refresh or a clear makes every earlier load end
// without effect at its next check. Lives on the event loop as long as the AppContext.
class MembershipState : public QObject {
    Q_OBJECT

public:
    static constexpr auto PREFERENCE_KEY = "membership.v1";

    // Registers accountChanged with the gateway's account-changed listeners.
    MembershipState(Clock& clock, Preferences& preferences, MembershipGateway gateway, QObject* parent = nullptr);
    ~MembershipState() override;

    // Computed anew on every read.
    MembershipStatus status();
    // Completes with the load that serves it: a running load of the current generation is
    // joined; `force` starts a new generation. Never fails.
    QCoro::Task<void> refresh(bool force = false);
    // A refresh unless a load began less than 10 minutes ago.
    void resumed();
    // Forgets everything of the current account.
    void clear();
    // Another account (or none): clear, then refresh.
    void accountChanged();
    // The one-time restore of the persisted answer, started by the first load.
    QCoro::Task<void> restore();

    // "vemra:" and the user id while the gateway session is complete.
    std::optional<QString> scope() const;
    const std::optional<MembershipSnapshot>& snapshot() const { return _snapshot; }
    bool unconfirmed() const { return _unconfirmed; }
    // The gateway's guest flag as of the latest load.
    std::optional<bool> guest() const { return _guest; }

signals:
    void changed();

private:
    struct InFlight {
        quint64 generation = 0;
        SharedResult<void> done;
    };

    QCoro::Task<void> runLoad(quint64 generation, SharedResult<void> done);
    QCoro::Task<void> load(quint64 generation);
    void restoreOnce();
    void persist(const std::optional<MembershipSnapshot>& snapshot);
    void rearm();

    Clock& _clock;
    Preferences& _preferences;
    MembershipGateway _gateway;

    bool _loaded = false;
    std::optional<MembershipSnapshot> _snapshot;
    bool _unconfirmed = false;
    std::optional<bool> _guest;
    quint64 _loadGeneration = 0;
    std::optional<InFlight> _inFlight;
    bool _restored = false;
    std::optional<MonoTime> _lastLoadStart;
    std::unique_ptr<Timer> _timer;
};

template <>
struct record::Schema<MembershipSnapshot> {
    static constexpr std::string_view name = "MembershipSnapshot";
    // The persisted form, in this key order.
    static const auto& fields() {
        static const auto f = std::tuple{
            record::field("scope", &MembershipSnapshot::scope),
            record::field("state", &MembershipSnapshot::member)
                .writeWith([](const bool& member) { return Json(member ? "member" : "free"); })
                .textWith([](const bool& member) { return QString::fromLatin1(member ? "member" : "free"); }),
            record::field("reason", &MembershipSnapshot::reason),
            record::field("expires_at", &MembershipSnapshot::expiresAt),
            record::field("confirmed_at", &MembershipSnapshot::confirmedAt)};
        return f;
    }
};
