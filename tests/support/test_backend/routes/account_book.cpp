/*
 * Keeps the test back end's accounts, devices, orders and check-ins in memory and plays out the
 * account and store calls on them. A run configuration seeds the book; login, registerAccount and
 * bindGuest settle who is asking, and answer() then serves an API path for a uid. An order goes
 * from createOrder through checkout to completion, at once or by pay, and applyPlan then changes
 * the quota that userinfo reports. The entry points take the one mutex; helpers such as byUid,
 * checkout and applyPlan do not lock and expect it to be held.
 */
#include "support/test_backend/routes/account_book.h"

#include <QtCore/QDateTime>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <algorithm>

namespace test_backend {

namespace {

// The back end's codes of the account and store calls.
constexpr qint64 DEVICE_LIMIT = 4001;
constexpr qint64 WRONG_LOGIN = 4002;
// Also answers a missing e-mail or password and an address without "@", not just a wrong code.
constexpr qint64 BAD_CODE = 4004;
constexpr qint64 EMAIL_TAKEN = 4005;
constexpr qint64 NOT_A_GUEST = 4007;
// Device revocation uses it too, for an install id the account does not have.
constexpr qint64 NO_SUCH_ORDER = 4404;
constexpr qint64 BAD_ORDER = 4400;
constexpr qint64 CHECKIN_ALREADY_TODAY = 4202;
constexpr qint64 CHECKIN_CAP_REACHED = 4203;
// Order status: pending, cancelled, completed.
constexpr int ORDER_PENDING = 0;
constexpr int ORDER_CANCELLED = 2;
constexpr int ORDER_COMPLETED = 3;
constexpr qint64 GIB = 1024LL * 1024 * 1024;
constexpr qint64 DAY_S = 86'400;
// The store's one currency.
constexpr auto CURRENCY = "USD";

// The price keys of a plan and the days each period adds (a one-time plan adds none).
constexpr std::pair<const char*, qint64> PERIODS[] = {{"month_price", 30},     {"quarter_price", 91},
                                                      {"half_year_price", 182}, {"year_price", 365},
                                                      {"two_year_price", 730},  {"three_year_price", 1095},
                                                      {"onetime_price", 0}};

qint64 nowS() { return QDateTime::currentSecsSinceEpoch(); }

// A missing key, a value of another type and a body that is no object all read as empty, so
// callers need one check for "absent or empty".
QString text(const Json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}

// A fractional number or a number in quotes counts as absent and gives the fallback.
qint64 integer(const Json& j, const char* key, qint64 fallback = 0) {
    return j.is_object() && j.contains(key) && j[key].is_number_integer() ? j[key].get<qint64>() : fallback;
}

// The day is the UTC one, so a new check-in becomes possible at midnight UTC whatever the
// machine's time zone.
QString today() { return QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate); }

QString dateTimeText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

AccountBook::Outcome refused(qint64 code, std::string message, Json data = nullptr) {
    return {code, std::move(message), std::move(data)};
}

// The account's order that a request's "trade_no" names; none when it has no such order.
Json* orderOf(Json& orders, const Json& body) {
    // Only this account's orders are searched, so one account cannot check, cancel or pay out of
    // another's list. The pointer returned is into that list and must not be kept across an
    // insertion.
    const QString tradeNo = text(body, "trade_no");
    const auto found = std::find_if(orders.begin(), orders.end(), [&](const Json& o) { return text(o, "trade_no") == tradeNo; });
    return found == orders.end() ? nullptr : &*found;
}

// Escapes text for an HTML page.
QString html(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

// Adds to what the book holds instead of starting afresh: accounts from an earlier configuration
// stay, and a seed with a uid already in use replaces that account.
void AccountBook::configure(const Json& configuration) {
    const std::scoped_lock lock(_mutex);
    for (const char* key : {"accounts", "plans", "payments", "checkin"}) {
        // Once true it stays true, even if a later configuration names none of these keys.
        _keeping = _keeping || configuration.contains(key);
    }
    for (const Json& seed : configuration.value("accounts", Json::array())) {
        Account account;
        // The fallback follows the number of accounts held: 100 in an empty book, 102 when there
        // are two.
        account.uid = integer(seed, "uid", 100 + _accounts.size());
        account.email = text(seed, "email");
        account.password = text(seed, "password");
        account.maxDevices = int(integer(seed, "max_devices", account.maxDevices));
        account.balanceCents = integer(seed, "balance_cents");
        account.upload = integer(seed, "upload");
        account.download = integer(seed, "download");
        account.total = integer(seed, "total");
        account.expire = integer(seed, "expire");
        account.devices = seed.value("devices", Json::array());
        account.orders = seed.value("orders", Json::array());
        account.popups = seed.value("popups", Json::array());
        // Makes userinfo() report the seeded figures, zeros included, instead of none.
        account.ownQuota = true;
        _accounts.insert(account.uid, account);
    }
    // Plans and payments are replaced as a whole, and only when given, so a configuration about
    // something else leaves the store as it was.
    if (configuration.contains("plans")) {
        _plans = configuration["plans"];
    }
    if (configuration.contains("payments")) {
        _payments = configuration["payments"];
    }
    // Without a "checkin" part both reads fall back to the current values and nothing changes.
    const Json checkin = configuration.value("checkin", Json::object());
    _checkinReward = integer(checkin, "reward_bytes", _checkinReward);
    _checkinCap = integer(checkin, "period_cap_bytes", _checkinCap);
}

bool AccountBook::keeping() const {
    const std::scoped_lock lock(_mutex);
    return _keeping;
}

void AccountBook::setMailSink(std::function<void(const QString&)> sink) {
    const std::scoped_lock lock(_mutex);
    _mail = std::move(sink);
}

// Read when a guest is first met, so guests already in the book keep the figures they have.
void AccountBook::setGuestQuota(const QString& line) {
    const std::scoped_lock lock(_mutex);
    _guestQuota = line;
}

// Accounts without an address, such as unbound guests, are skipped, so an empty e-mail finds
// nobody.
AccountBook::Account* AccountBook::byEmail(const QString& email) {
    for (Account& account : _accounts) {
        if (!account.email.isEmpty() && account.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0) {
            return &account;
        }
    }
    return nullptr;
}

// Does not fail for an unknown uid: it enters a guest under it. Callers that must not create
// accounts, such as userinfo(), look in _accounts themselves.
AccountBook::Account& AccountBook::byUid(qint64 uid) {
    auto found = _accounts.find(uid);
    if (found == _accounts.end()) {
        // A guest the gateway made: its quota is the run's until it changes.
        Account guest;
        guest.uid = uid;
        guest.guest = true;
        const std::pair<const char*, qint64*> keys[] = {
            {"upload", &guest.upload}, {"download", &guest.download}, {"total", &guest.total}, {"expire", &guest.expire}};
        // Reads the line form that userinfo() writes. "upload=1; total=3" splits into "upload=1"
        // and " total=3"; after trimming, upload becomes 1 and total 3, while the fields not named
        // keep their defaults. Unknown keys and pieces without exactly one "=" are passed over.
        for (const QString& pair : _guestQuota.split(u';')) {
            const QStringList parts = pair.trimmed().split(u'=');
            for (const auto& [key, field] : keys) {
                if (parts.size() == 2 && parts[0].trimmed() == QLatin1String(key)) {
                    *field = parts[1].trimmed().toLongLong();
                }
            }
        }
        found = _accounts.insert(uid, guest);
    }
    return *found;
}

// Searches every account, because the checkout page and its payment know only the trade number,
// not the uid. `owner` may be null when the caller does not need the account.
Json* AccountBook::order(const QString& tradeNo, Account** owner) {
    for (Account& account : _accounts) {
        for (Json& entry : account.orders) {
            if (text(entry, "trade_no") == tradeNo) {
                if (owner) {
                    *owner = &account;
                }
                return &entry;
            }
        }
    }
    return nullptr;
}

bool AccountBook::codeMatches(const QString& email, const Json& body) {
    // The same trimmed, lower-case form under which sendCode() stores the code, so the case the
    // user typed does not matter.
    const QString key = email.trimmed().toLower();
    const QString code = text(body, "email_code").trimmed();
    // The empty check matters: an address with no code yields an empty string from _codes, which
    // would equal an empty "email_code".
    if (code.isEmpty() || _codes.value(key) != code) {
        return false;
    }
    // A code works once. A wrong attempt does not get here, so the right code can still be entered
    // afterwards.
    _codes.remove(key);
    return true;
}

// Updates the device's entry or appends a new one, so an install id is listed once however often
// it signs in. It does not look at the device limit; login() does that before calling.
void AccountBook::admit(Account& account, const Device& device) {
    for (Json& entry : account.devices) {
        if (text(entry, "install_id") == device.installId) {
            entry["device_name"] = device.name.toStdString();
            entry["last_seen_at"] = dateTimeText(nowS()).toStdString();
            return;
        }
    }
    account.devices.push_back(Json{{"install_id", device.installId.toStdString()},
                                   {"device_name", device.name.toStdString()},
                                   {"platform", "windows"},
                                   {"last_seen_at", dateTimeText(nowS()).toStdString()},
                                   {"ip", "127.0.0.1"},
                                   {"geo", "Loopback"}});
}

// Checks the credentials first, then the device limit, and changes the account only after both. A
// refusal comes with uid 0, a success with the uid and no outcome.
AccountBook::SignIn AccountBook::login(const Json& body, const Device& device) {
    const std::scoped_lock lock(_mutex);
    Account* account = byEmail(text(body, "email"));
    // An account with no password, such as a guest, cannot sign in this way, even with an empty
    // "passwd".
    if (account == nullptr || account->password.isEmpty() || account->password != text(body, "passwd")) {
        return {0, refused(WRONG_LOGIN, "Incorrect e-mail or password")};
    }
    const bool known = std::any_of(account->devices.begin(), account->devices.end(),
                                   [&](const Json& entry) { return text(entry, "install_id") == device.installId; });
    // Only a device new to the account counts against the limit. With a limit of 2 and two devices
    // listed, either of them signs in again, while a third has to replace one.
    if (!known && qsizetype(account->devices.size()) >= account->maxDevices) {
        const QString target = text(body, "target");
        const bool replace = body.is_object() && body.value("force_replace", false) && !target.isEmpty();
        const auto replaced = std::find_if(account->devices.begin(), account->devices.end(),
                                           [&](const Json& entry) { return text(entry, "install_id") == target; });
        // Replacing takes both "force_replace" and a target that is in the list. Otherwise the
        // refusal carries the devices and the limit, from which the target of a second try can be
        // picked.
        if (!replace || replaced == account->devices.end()) {
            return {0, refused(DEVICE_LIMIT, "Device limit reached", Json{{"devices", account->devices}, {"max", account->maxDevices}})};
        }
        account->devices.erase(replaced);
        // Queued for takeRevoked(), through which the rest of the back end learns which install
        // lost its place.
        account->revoked.append(target);
    }
    admit(*account, device);
    return {account->uid, std::nullopt};
}

AccountBook::SignIn AccountBook::registerAccount(const Json& body, qint64 newUid, const Device& device) {
    const std::scoped_lock lock(_mutex);
    const QString email = text(body, "email").trimmed();
    if (email.isEmpty() || text(body, "passwd").isEmpty()) {
        return {0, refused(BAD_CODE, "E-mail and password are required")};
    }
    if (byEmail(email) != nullptr) {
        return {0, refused(EMAIL_TAKEN, "This e-mail is already registered")};
    }
    // Comes last because a match uses the code up; a request refused for a missing password or a
    // taken address leaves it valid.
    if (!codeMatches(email, body)) {
        return {0, refused(BAD_CODE, "The code is wrong or has expired")};
    }
    Account account;
    account.uid = newUid;
    account.email = email;
    account.password = text(body, "passwd");
    account.ownQuota = true;
    admit(account, device);
    _accounts.insert(newUid, account);
    return {newUid, std::nullopt};
}

// Turns a guest into a full account in place: uid, quota, orders and devices stay, and only the
// credentials are new. As in registerAccount, the code is checked last so that other refusals do
// not spend it.
AccountBook::Outcome AccountBook::bindGuest(qint64 uid, const Json& body, const Device& device) {
    const std::scoped_lock lock(_mutex);
    Account& account = byUid(uid);
    const QString email = text(body, "email").trimmed();
    if (!account.guest) {
        return refused(NOT_A_GUEST, "This account already has an e-mail");
    }
    if (email.isEmpty() || text(body, "passwd").isEmpty()) {
        return refused(BAD_CODE, "E-mail and password are required");
    }
    if (byEmail(email) != nullptr) {
        return refused(EMAIL_TAKEN, "This e-mail is already registered");
    }
    if (!codeMatches(email, body)) {
        return refused(BAD_CODE, "The code is wrong or has expired");
    }
    account.guest = false;
    account.email = email;
    account.password = text(body, "passwd");
    admit(account, device);
    return {0, "ok", Json{{"uid", uid}}};
}

AccountBook::Outcome AccountBook::sendCode(const Json& body) {
    std::function<void(const QString&)> mail;
    // The inner block ends the lock before the sink runs, so a sink that calls back into the book
    // does not meet a mutex this call still holds.
    QString line;
    {
        const std::scoped_lock lock(_mutex);
        const QString email = text(body, "email").trimmed();
        if (!email.contains(u'@')) {
            return refused(BAD_CODE, "Enter a valid e-mail address");
        }
        // Padded to six digits, so 42 becomes "000042". A second request for the same address
        // overwrites the first code.
        const QString code = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
        _codes.insert(email.toLower(), code);
        mail = _mail;
        line = email + QStringLiteral(": ") + code;
    }
    if (mail) {
        mail(line);
    }
    return {0, "Code sent", Json{{"sent", true}}};
}

AccountBook::Outcome AccountBook::resetPassword(const Json& body) {
    const std::scoped_lock lock(_mutex);
    const QString email = text(body, "email");
    Account* account = byEmail(email);
    // An unknown address and a wrong code get the same refusal.
    if (account == nullptr || !codeMatches(email, body)) {
        return refused(BAD_CODE, "The code is wrong or has expired");
    }
    if (text(body, "passwd").isEmpty()) {
        return refused(BAD_CODE, "Enter a new password");
    }
    account->password = text(body, "passwd");
    return {0, "Password changed", nullptr};
}

QList<QString> AccountBook::takeRevoked(qint64 uid) {
    const std::scoped_lock lock(_mutex);
    const auto found = _accounts.find(uid);
    // Hands the list over and empties it in one step under the lock, so each revocation is
    // reported once.
    return found == _accounts.end() ? QList<QString>() : std::exchange(found->revoked, {});
}

std::optional<QString> AccountBook::userinfo(qint64 uid) const {
    const std::scoped_lock lock(_mutex);
    const auto found = _accounts.constFind(uid);
    // None means the book has no figures of its own for this uid: it is unknown, or a guest whose
    // quota has not changed since it was made.
    if (found == _accounts.cend() || !found->ownQuota) {
        return std::nullopt;
    }
    return QStringLiteral("upload=%1; download=%2; total=%3; expire=%4")
        .arg(found->upload)
        .arg(found->download)
        .arg(found->total)
        .arg(found->expire);
}

// Counts the changes to the account's quota, one for each check-in and each plan applied; an
// unknown uid has 0.
qint64 AccountBook::revisionBumps(qint64 uid) const {
    const std::scoped_lock lock(_mutex);
    const auto found = _accounts.constFind(uid);
    return found == _accounts.cend() ? 0 : found->revisionBumps;
}

Json AccountBook::checkinStatus(const Account& account) const {
    const bool checkedIn = account.lastCheckinDay == today();
    // The cap is compared with what was granted before, and a reward is not cut to fit: with a cap
    // of 100 and rewards of 30, a total of 90 still earns 30, and at 120 the next reward is 0. A
    // cap of 0 means no cap.
    const bool capped = _checkinCap > 0 && account.periodGranted >= _checkinCap;
    return Json{{"enabled", _checkinReward > 0},
                {"checked_in_today", checkedIn},
                {"streak", account.streak},
                {"period_granted_bytes", account.periodGranted},
                {"period_cap_bytes", _checkinCap},
                {"next_reward_bytes", capped ? 0 : _checkinReward}};
}

// Compares the path with each call the book knows, under one lock for the whole call, which
// createOrder and checkout rely on. None means the book has no answer for this path.
std::optional<AccountBook::Outcome> AccountBook::answer(const QByteArray& apiPath, qint64 uid, const Json& body,
                                                        const Device& device, const QString& origin) {
    const std::scoped_lock lock(_mutex);
    // Runs for whatever path is asked, so a uid's first request already enters it as a guest.
    Account& account = byUid(uid);
    if (apiPath == "/devices") {
        // Works on a copy, since "current" depends on the device that asks and must not be stored
        // in the account.
        Json devices = account.devices;
        for (Json& entry : devices) {
            entry["current"] = text(entry, "install_id") == device.installId;
        }
        return Outcome{0, "ok", Json{{"devices", devices}, {"max", account.maxDevices}}};
    }
    if (apiPath == "/devices/revoke") {
        const QString installId = text(body, "install_id");
        const auto found = std::find_if(account.devices.begin(), account.devices.end(),
                                        [&](const Json& entry) { return text(entry, "install_id") == installId; });
        if (found == account.devices.end()) {
            return refused(NO_SUCH_ORDER, "No such device");
        }
        account.devices.erase(found);
        account.revoked.append(installId);
        return Outcome{};
    }
    if (apiPath == "/usage") {
        return Outcome{0, "ok",
                       Json{{"upload", account.upload},
                            {"download", account.download},
                            {"total", account.total},
                            {"expired_at", account.expire > 0 ? Json(dateTimeText(account.expire).toStdString()) : Json()},
                            {"updated_at", dateTimeText(nowS()).toStdString()}}};
    }
    // An account without a quota of its own passes by this branch and ends in the "no answer"
    // return.
    if (apiPath == "/entitlements" && account.ownQuota) {
        // A member has an expiry still ahead, or none at all (0) with traffic and an e-mail
        // account, which is how a one-time plan leaves it. A guest with no expiry is "free"
        // however large its total.
        const bool member = account.expire > nowS() || (account.expire == 0 && !account.guest && account.total > 0);
        return Outcome{0, "ok",
                       Json{{"membership", {{"state", member ? "member" : "free"},
                                            {"reason", member ? "plan" : "no_plan"},
                                            {"expires_at", account.expire > 0 ? Json(account.expire) : Json()}}},
                            {"free_recovery", nullptr}}};
    }
    if (apiPath == "/ads") {
        return Outcome{0, "ok", Json{{"mobile", {{"popups", account.popups}}}}};
    }
    if (apiPath == "/checkin/status") {
        return Outcome{0, "ok", checkinStatus(account)};
    }
    if (apiPath == "/checkin/do") {
        Json status = checkinStatus(account);
        // Tested before the cap, so a second try on the day that reached the cap is refused as
        // already done.
        if (account.lastCheckinDay == today()) {
            return refused(CHECKIN_ALREADY_TODAY, "Already checked in today", status);
        }
        // Also true when no reward is configured, as the next reward is then 0.
        if (status["next_reward_bytes"].get<qint64>() <= 0) {
            return refused(CHECKIN_CAP_REACHED, "This period's rewards are all claimed", status);
        }
        account.lastCheckinDay = today();
        ++account.streak;
        account.periodGranted += _checkinReward;
        // The reward enlarges the quota itself. Setting ownQuota makes userinfo() show the new
        // total, and the bump marks the subscription as changed.
        account.total += _checkinReward;
        account.ownQuota = true;
        ++account.revisionBumps;
        // Taken again after the changes, so the reply shows the new streak and the next reward;
        // "reward_bytes" is what this check-in gave.
        status = checkinStatus(account);
        status["reward_bytes"] = _checkinReward;
        return Outcome{0, "ok", status};
    }
    if (apiPath == "/plans") {
        return Outcome{0, "ok", _plans};
    }
    if (apiPath == "/payments") {
        return Outcome{0, "ok", _payments};
    }
    if (apiPath == "/wallet") {
        return Outcome{0, "ok", Json{{"balance_cents", account.balanceCents}, {"currency", CURRENCY}}};
    }
    if (apiPath == "/orders") {
        return Outcome{0, "ok", account.orders};
    }
    if (apiPath == "/order/create") {
        return createOrder(account, body);
    }
    if (apiPath == "/order/checkout") {
        return checkout(account, body, origin);
    }
    if (apiPath == "/order/check" || apiPath == "/order/cancel") {
        Json* entry = orderOf(account.orders, body);
        if (entry == nullptr) {
            return refused(NO_SUCH_ORDER, "No such order");
        }
        // Only a pending order can be cancelled. For another one the call still answers ok and
        // reports the state it is in, just as "/order/check" does.
        if (apiPath == "/order/cancel" && (*entry)["status"] == ORDER_PENDING) {
            (*entry)["status"] = ORDER_CANCELLED;
            (*entry)["payment_state"] = "canceled";
        }
        return Outcome{0, "ok", Json{{"status", (*entry)["status"]}, {"payment_state", entry->value("payment_state", Json())}}};
    }
    return std::nullopt;
}

AccountBook::Outcome AccountBook::createOrder(Account& account, const Json& body) {
    const Json planId = body.value("plan_id", Json());
    // Ids are compared as JSON values, so a plan with id 1 is not found by "1".
    const auto plan = std::find_if(_plans.begin(), _plans.end(), [&](const Json& p) { return p.value("id", Json()) == planId; });
    const std::string period = text(body, "period").toStdString();
    // The period names the price key, such as "month_price". A plan with null there does not sell
    // that period.
    if (plan == _plans.end() || !plan->contains(period) || !(*plan)[period].is_number_integer()) {
        return refused(BAD_ORDER, "This plan or period is not on sale");
    }
    // Fourteen digits of UTC time and a running number of at least four, so order 7 ends in "0007"
    // and two orders made within one second still differ.
    const QString tradeNo = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")) +
                            QStringLiteral("%1").arg(_nextOrder++, 4, 10, QLatin1Char('0'));
    // Put in front, so the list runs from newest to oldest. Price, plan name and traffic are
    // copied in, and a later change of the plans does not alter what this order costs or gives.
    account.orders.insert(account.orders.begin(),
                          Json{{"trade_no", tradeNo.toStdString()},
                               {"status", ORDER_PENDING},
                               {"payment_state", "pending"},
                               {"plan", {{"id", planId},
                                         {"name", plan->value("name", Json())},
                                         {"name_i18n", plan->value("name_i18n", Json())},
                                         {"transfer_enable", plan->value("transfer_enable", Json())}}},
                               {"period", period},
                               {"total_amount", (*plan)[period]},
                               {"use_wallet", body.value("use_wallet", false)},
                               {"created_at", nowS()}});
    return Outcome{0, "ok", Json{{"trade_no", tradeNo.toStdString()}}};
}

// Splits the price between wallet and payment page. At a price of 1000 with 300 in the wallet, 700
// is due and the order stays pending; with 1200 it is delivered at once and 200 remain. Without
// "use_wallet" the wallet pays nothing.
AccountBook::Outcome AccountBook::checkout(Account& account, const Json& body, const QString& origin) {
    Json* entry = orderOf(account.orders, body);
    if (entry == nullptr) {
        return refused(NO_SUCH_ORDER, "No such order");
    }
    if ((*entry)["status"] != ORDER_PENDING) {
        return refused(BAD_ORDER, "This order is no longer awaiting payment");
    }
    // Read without a fallback, so a seeded order that is to be checked out needs a whole number
    // here.
    const qint64 total = (*entry)["total_amount"].get<qint64>();
    const qint64 fromWallet = entry->value("use_wallet", false) ? std::min(account.balanceCents, total) : 0;
    Json data{{"amount_cents", total - fromWallet}, {"currency", CURRENCY}};
    if (fromWallet > 0) {
        data["wallet_amount_cents"] = fromWallet;
        data["wallet_balance_cents"] = account.balanceCents - fromWallet;
        data["wallet_currency"] = CURRENCY;
    }
    (*entry)["wallet_amount"] = fromWallet;
    // Holds for a price of 0 as well, with or without the wallet: nothing is due, so no payment
    // page is needed.
    if (fromWallet == total) {
        account.balanceCents -= fromWallet;
        applyPlan(account, *entry);
        data["state"] = "delivered";
        return Outcome{0, "ok", data};
    }
    // The wallet's share is only noted in the order here; pay() takes it from the balance. The
    // balance in the reply is therefore the one after payment.
    data["state"] = "pending";
    data["url"] = (origin + QStringLiteral("/checkout/") + text(*entry, "trade_no")).toStdString();
    return Outcome{0, "ok", data};
}

// The one place where an order completes, reached from checkout() when the wallet covers the price
// and from pay() otherwise. Both take the wallet's share from the balance first.
void AccountBook::applyPlan(Account& account, Json& order) {
    order["status"] = ORDER_COMPLETED;
    order["payment_state"] = "delivered";
    const std::string period = text(order, "period").toStdString();
    qint64 days = 0;
    for (const auto& [key, length] : PERIODS) {
        if (period == key) {
            days = length;
        }
    }
    const Json& plan = order["plan"];
    // The traffic is in GiB and may be a fraction: 0.5 gives 536870912 bytes. It replaces the
    // total instead of adding to it, and a plan without a number here leaves the total alone.
    if (const Json traffic = plan.value("transfer_enable", Json()); traffic.is_number()) {
        account.total = qint64(traffic.get<double>() * double(GIB));
    }
    if (days > 0) {
        // Time left is kept: with 10 days to go, a month's plan ends 40 days from now, while an
        // expired account gets 30 days from now. A one-time plan adds 0 days and does not touch
        // the expiry.
        account.expire = std::max(account.expire, nowS()) + days * DAY_S;
    }
    account.ownQuota = true;
    ++account.revisionBumps;
}

std::optional<QByteArray> AccountBook::checkoutPage(const QString& tradeNo) const {
    const std::scoped_lock lock(_mutex);
    const Json* entry = nullptr;
    for (const Account& account : _accounts) {
        for (const Json& candidate : account.orders) {
            if (text(candidate, "trade_no") == tradeNo) {
                entry = &candidate;
            }
        }
    }
    if (entry == nullptr) {
        return std::nullopt;
    }
    // The wallet's share is written by checkout(); an order that has not been there yet shows its
    // full price.
    const qint64 due = (*entry)["total_amount"].get<qint64>() - entry->value("wallet_amount", qint64(0));
    // The cents are padded to two digits, so 705 reads "USD 7.05".
    const QString amount = QStringLiteral("%1 %2.%3").arg(QLatin1String(CURRENCY)).arg(due / 100).arg(due % 100, 2, 10, QLatin1Char('0'));
    const bool pending = (*entry)["status"] == ORDER_PENDING;
    const QString planName = text((*entry)["plan"], "name");
    const QString page = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vemra checkout</title>"
        "<style>body{font-family:sans-serif;background:#f4f5f7;margin:0;display:flex;justify-content:center}"
        "main{background:#fff;margin:40px 16px;padding:28px 32px;border-radius:12px;max-width:420px;width:100%;"
        "box-shadow:0 2px 12px rgba(0,0,0,.08)}h1{font-size:20px;margin:0 0 16px}p{color:#444}"
        ".amount{font-size:28px;font-weight:600;color:#111;margin:12px 0 24px}"
        "button{width:100%;padding:14px;font-size:16px;border:0;border-radius:8px;background:#2f6fed;color:#fff;cursor:pointer}"
        "</style></head><body><main><h1>Vemra checkout</h1><p>Order %1</p><p>%2</p><div class=\"amount\">%3</div>%4"
        "</main></body></html>");
    const QString action = pending ? QStringLiteral("<form method=\"post\" action=\"/checkout/%1/pay\"><button type=\"submit\" "
                                                    "id=\"pay\">Pay</button></form>")
                                         .arg(html(tradeNo))
                                   : QStringLiteral("<p id=\"paid\">Paid. You can go back to Vemra VPN.</p>");
    // All four texts go in with one arg() call, so a "%1" inside a plan name is not taken for a
    // placeholder. The texts from the order are escaped first; `action` is markup already.
    return page.arg(html(tradeNo), html(planName), html(amount), action).toUtf8();
}

bool AccountBook::pay(const QString& tradeNo) {
    const std::scoped_lock lock(_mutex);
    Account* owner = nullptr;
    Json* entry = order(tradeNo, &owner);
    // An order that is no longer pending is refused, so sending the form twice neither charges the
    // wallet nor extends the plan again.
    if (entry == nullptr || (*entry)["status"] != ORDER_PENDING) {
        return false;
    }
    owner->balanceCents -= entry->value("wallet_amount", qint64(0));
    applyPlan(*owner, *entry);
    return true;
}

}  // namespace test_backend
