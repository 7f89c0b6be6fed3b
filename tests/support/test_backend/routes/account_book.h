#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <mutex>
#include <optional>

#include "common/json_value.h"

namespace test_backend {

// The operator's accounts and store as the back end keeps them, in memory: accounts with their
// devices, quota, wallet, orders, popups and daily check-in, seeded from a run configuration; plans and
// payment methods. The signing gateway answers the account and store calls from it and the
// checkout page pays its orders. E-mailed codes go to the mail sink instead of an inbox. Its
// own lock guards it: the gateway and the checkout page call it from the server thread while
// a test reads it from its own.
class AccountBook {
public:
    // A gateway answer: the envelope's code, message and data.
    struct Outcome {
        qint64 code = 0;
        std::string message = "ok";
        Json data;
    };
    // The device a signed call comes from.
    struct Device {
        QString installId;
        QString name;
    };
    // A signed-in session of an account, or a refusal.
    struct SignIn {
        qint64 uid = 0;
        std::optional<Outcome> refusal;
    };

    // {"accounts": [{"uid": 100, "email", "password", "max_devices": 3, "balance_cents": 0,
    //                "upload", "download", "total" (bytes), "expire" (Unix s, 0: none),
    //                "devices": [{"install_id", "device_name", "platform", "last_seen_at", "ip", "geo"}],
    //                "orders": [...], "popups": [...] (its operations popups)}],
    //  "plans": [plan, ...], "payments": [{"id", "name"}, ...],
    //  "checkin": {"reward_bytes": n, "period_cap_bytes": n}}
    // A book given any of these keeps the accounts; until then the gateway answers every call
    // with its plain success, as a test that scripts what it needs expects.
    void configure(const Json& configuration);
    bool keeping() const;
    // Where mailed codes go, one line each ("<e-mail>: <code>"); none: nowhere.
    void setMailSink(std::function<void(const QString&)> sink);

    // "/login", "/register": the account's uid once the device is admitted, or the refusal.
    SignIn login(const Json& body, const Device& device);
    SignIn registerAccount(const Json& body, qint64 newUid, const Device& device);
    // "/guest/bind", "/send-email-code", "/password/forgot", "/password/reset".
    Outcome bindGuest(qint64 uid, const Json& body, const Device& device);
    Outcome sendCode(const Json& body);
    Outcome resetPassword(const Json& body);
    // The other calls of a signed-in user (`origin`: the scheme, host and port the call came
    // to, for the checkout address); none for a path it does not keep.
    std::optional<Outcome> answer(const QByteArray& apiPath, qint64 uid, const Json& body, const Device& device,
                                  const QString& origin);
    // Installation ids signed out of `uid` since the last take.
    QList<QString> takeRevoked(qint64 uid);

    // The quota line of a guest's subscription, which a guest's account starts from.
    void setGuestQuota(const QString& line);
    // The quota line of an account's subscription; none while it is a guest's as the run gave it.
    std::optional<QString> userinfo(qint64 uid) const;
    // How often the account's subscription changed (a plan bought, a reward granted).
    qint64 revisionBumps(qint64 uid) const;

    // The checkout page's order: its HTML page, none for an unknown order.
    std::optional<QByteArray> checkoutPage(const QString& tradeNo) const;
    // Pays the order: its plan goes to its account; false for an unknown or settled order.
    bool pay(const QString& tradeNo);

private:
    struct Account {
        qint64 uid = 0;
        QString email;
        QString password;
        bool guest = false;
        int maxDevices = 3;
        qint64 balanceCents = 0;
        qint64 upload = 0;
        qint64 download = 0;
        qint64 total = 0;
        qint64 expire = 0;
        qint64 revisionBumps = 0;
        bool ownQuota = false;  // a guest's quota stays the run's until it changes
        Json devices = Json::array();
        Json orders = Json::array();
        Json popups = Json::array();  // what "/ads" shows it
        QList<QString> revoked;
        QString lastCheckinDay;
        int streak = 0;
        qint64 periodGranted = 0;
    };

    // Under the lock.
    Account* byEmail(const QString& email);
    Account& byUid(qint64 uid);
    Json* order(const QString& tradeNo, Account** owner = nullptr);
    bool codeMatches(const QString& email, const Json& body);
    void admit(Account& account, const Device& device);
    Json checkinStatus(const Account& account) const;
    Outcome createOrder(Account& account, const Json& body);
    Outcome checkout(Account& account, const Json& body, const QString& origin);
    void applyPlan(Account& account, Json& order);

    mutable std::mutex _mutex;
    bool _keeping = false;
    QMap<qint64, Account> _accounts;
    Json _plans = Json::array();
    Json _payments = Json::array();
    qint64 _checkinReward = 0;
    qint64 _checkinCap = 0;
    QMap<QString, QString> _codes;  // e-mail (lower case) to its last mailed code
    std::function<void(const QString&)> _mail;
    QString _guestQuota;
    int _nextOrder = 1;
};

}  // namespace test_backend
