// The back end's accounts and store as the run meets them, through the real gateway client: a
// seeded account signs in with keys of its own session, its devices are listed, limited and
// signed out, its popup is shown, codes go to the mail sink, and a plan bought at the checkout
// page changes the account and its subscription.

#include <gtest/gtest.h>

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "operations_fixture.h"
#include "support/test_ca.h"

namespace account_world_test {

using namespace gateway_operations_test;

// The seeded account's uid. It is the key for the direct reads of the back end's state (userinfo,
// revisionBumps) and the uid a login must answer.
constexpr qint64 DEMO_UID = 100;
constexpr auto DEMO_EMAIL = "demo@vemra.test";
constexpr auto DEMO_PASSWORD = "demo-password";
// The install ids of the two seeded devices. Neither is the test client's own, so a successful
// login adds a further device to the list.
constexpr auto LAPTOP = "7d1f3c0a9b2e4d6f8a0c1e3b5d7f9a1c";
constexpr auto PHONE = "2b4d6f8a0c1e3b5d7f9a1c3e5a7c9e0b";

// Builds the state the gateway is configured with. Two devices are seeded, so maxDevices decides
// how a login goes: 3 leaves one free place, 2 leaves none. The amounts are chosen for the
// purchase test: a balance of 100 cents against a month price of 499 leaves 399 to pay.
Json world(int maxDevices) {
    const auto device = [](const char* id, const char* name) {
        return Json{{"install_id", id}, {"device_name", name}, {"platform", "macos"}, {"last_seen_at", "2026-12-17 21:04:12"}};
    };
    // The units differ: the account's total is in bytes (10LL << 30 is 10737418240), while the
    // plan's transfer_enable of 100 ends up as 100LL << 30 once it is bought. The extra braces
    // around the account, popup, plan and payment each make a list of one object; dropping a pair
    // would change the shape of the JSON.
    return Json{{"accounts",
                 {{{"uid", DEMO_UID},
                   {"email", DEMO_EMAIL},
                   {"password", DEMO_PASSWORD},
                   {"max_devices", maxDevices},
                   {"balance_cents", 100},
                   {"total", 10LL << 30},
                   {"devices", {device(LAPTOP, "Laptop"), device(PHONE, "Phone")}},
                   {"popups", {{{"id", 1}, {"title", "Welcome back"}}}}}}},
                {"plans", {{{"id", 1}, {"name", "Basic"}, {"transfer_enable", 100}, {"month_price", 499}}}},
                {"payments", {{{"id", 1}, {"name", "Card"}}}}};
}

// Keeps the order of the list. A device without an install_id gives an empty string instead of
// being skipped, so the size of the result is still the number of devices.
QStringList installIds(const QList<Json>& devices) {
    QStringList ids;
    for (const Json& device : devices) {
        ids << QString::fromStdString(device.value("install_id", std::string()));
    }
    return ids;
}

class AccountWorldTest : public GatewayOperationsTest {
protected:
    AccountWorldTest() {
        // The sink captures this and appends to mailed, which is already built when the
        // constructor body runs. Tests read the code from there after the call that asks for it.
        gateway.accounts().setMailSink([this](const QString& line) { mailed << line; });
    }

    // The page at `url` over HTTPS (GET, or POST with an empty form) trusting the test CA;
    // redirects are not followed. Answers the status and the body.
    std::pair<int, QByteArray> fetch(const QUrl& url, bool post = false) {
        // The manager lives for one call and owns the reply, so status and body have to be copied
        // out before returning.
        QNetworkAccessManager network;
        QNetworkRequest request(url);
        request.setSslConfiguration(TestCa::instance().clientConfiguration());
        // With the manual policy a redirect is reported as its own status. The payment test relies
        // on this to see the 303 instead of the page it leads to.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        QNetworkReply* reply = post ? network.post(request, QByteArray()) : network.get(request);
        // An ASSERT cannot be used in a function that returns a value. After a timeout the code
        // therefore goes on, and a reply without a status attribute reads as status 0.
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return {status, body};
    }

    // True as well when no call has been made, so it says something only at the end of a test that
    // has made calls.
    bool everyCallVerified() const {
        const auto calls = gateway.calls();
        return std::all_of(calls.begin(), calls.end(), [](const SigningGateway::Call& c) { return c.signatureValid; });
    }

    QStringList mailed;
};

TEST_F(AccountWorldTest, TheSeededAccountSignsInWithKeysOfItsOwnAndItsDevicesAreListedAndSignedOut) {
    gateway.configure(world(3));
    // The wrong password is tried first, while there is no session yet, so hasSession shows what
    // the refused login left behind.
    const GwAuthResult wrong = valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin("not it")));
    EXPECT_FALSE(wrong.success);
    EXPECT_FALSE(client->hasSession());

    const GwAuthResult signedIn = valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin(DEMO_PASSWORD)));
    ASSERT_TRUE(signedIn.success) << signedIn.message.toStdString();
    EXPECT_EQ(signedIn.uid, DEMO_UID);
    const QList<SigningGateway::User> sessions = gateway.users();
    // One session after two attempts: the refused login added none. The ASSERT also guards the
    // index below.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_NE(sessions[0].hmacSecret, QByteArray());

    // The signed calls after it verify with the session's own key.
    const QList<Json> devices = valueOf(client->usageApi().listDevices());
    // Two seeded devices and the one this login added: 2 + 1 = 3, which fills the limit. The
    // seeded ones come first in their configured order, and the client's own, at index 2, is
    // marked as current.
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(installIds(devices).mid(0, 2), (QStringList{latin(LAPTOP), latin(PHONE)}));
    EXPECT_EQ(devices[2].value("current", false), true);
    EXPECT_TRUE(valueOf(client->usageApi().revokeDevice(latin(PHONE))));
    EXPECT_EQ(installIds(valueOf(client->usageApi().listDevices())).size(), 2);
    // The phone went with the first call, so revoking it again finds nothing and answers false.
    EXPECT_FALSE(valueOf(client->usageApi().revokeDevice(latin(PHONE))));
    // The account's own popup, which a guest is not shown.
    EXPECT_EQ(valueOf(client->engagementApi().fetchAds(latin("en"))).data["mobile"]["popups"][0].value("title", std::string()), "Welcome back");
    EXPECT_TRUE(everyCallVerified());
}

TEST_F(AccountWorldTest, ADeviceBeyondTheLimitIsShownTheDevicesAndReplacesOneOfThem) {
    gateway.configure(world(2));
    const GwAuthResult limited = valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin(DEMO_PASSWORD)));
    EXPECT_FALSE(limited.success);
    // The refusal has a code of its own and carries the limit and the device list, which is what a
    // caller needs to choose a device to replace.
    EXPECT_EQ(limited.code, 4001);
    EXPECT_EQ(limited.data.value("max", 0), 2);
    EXPECT_EQ(limited.data.value("devices", Json::array()).size(), 2u);

    // The same login again, now naming the laptop as the device to give up. The count stays at 2:
    // the laptop leaves, this client takes its place and the phone is untouched.
    const GwAuthResult replaced = valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin(DEMO_PASSWORD), true, latin(LAPTOP)));
    ASSERT_TRUE(replaced.success) << replaced.message.toStdString();
    const QStringList ids = installIds(valueOf(client->usageApi().listDevices()));
    EXPECT_EQ(ids.size(), 2);
    EXPECT_FALSE(ids.contains(latin(LAPTOP)));
    EXPECT_TRUE(ids.contains(latin(PHONE)));
}

TEST_F(AccountWorldTest, CodesGoToTheMailSinkForRegistrationBindingAndPasswordReset) {
    gateway.configure(world(3));
    // Takes what follows the first ": " of the newest mail, so "a: b" gives "b". It reads mailed
    // at each call, so it has to be called after the request whose code is wanted.
    const auto lastCode = [this] { return mailed.isEmpty() ? QString() : mailed.last().section(QStringLiteral(": "), 1); };

    // A new password with the mailed code, not without it.
    valueOf(client->accountApi().requestPasswordCode(latin(DEMO_EMAIL)));
    ASSERT_EQ(mailed.size(), 1);
    EXPECT_TRUE(mailed[0].startsWith(latin(DEMO_EMAIL)));
    // The default passed to value is the opposite of the expected answer, so a reply without the
    // key fails the check. The wrong code does not use up the mailed one, which the next call
    // still redeems.
    EXPECT_EQ(valueOf(client->accountApi().resetPassword(latin(DEMO_EMAIL), latin("000000x"), latin("new one"))).value("success", true), false);
    EXPECT_EQ(valueOf(client->accountApi().resetPassword(latin(DEMO_EMAIL), lastCode(), latin("new one"))).value("success", false), true);
    EXPECT_FALSE(valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin(DEMO_PASSWORD))).success);
    EXPECT_TRUE(valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin("new one"))).success);

    // A guest binds an e-mail, then signs in with it.
    signInAsGuest();
    // Noted before binding, because the login below must answer this same uid: binding adds an
    // e-mail to the guest account and does not create a new one.
    const qint64 guest = client->uid();
    valueOf(client->accountApi().sendEmailVerify(latin("new@vemra.test")));
    EXPECT_EQ(valueOf(client->accountApi().guestBind(latin("new@vemra.test"), lastCode(), latin("pw"))).value("success", false), true);
    EXPECT_EQ(valueOf(client->accountApi().login(latin("new@vemra.test"), latin("pw"))).uid, guest);

    // A registration takes a code too, and an e-mail nobody has.
    valueOf(client->accountApi().sendEmailVerify(latin("third@vemra.test")));
    EXPECT_FALSE(valueOf(client->accountApi().registerAccount(latin("new@vemra.test"), lastCode(), {}, latin("pw"))).success);
    // A new code is requested, so the registration does not depend on what the refused attempt did
    // to the earlier one.
    valueOf(client->accountApi().sendEmailVerify(latin("third@vemra.test")));
    const GwAuthResult registered = valueOf(client->accountApi().registerAccount(latin("third@vemra.test"), lastCode(), {}, latin("pw")));
    EXPECT_TRUE(registered.success) << registered.message.toStdString();
    EXPECT_TRUE(everyCallVerified());
}

TEST_F(AccountWorldTest, APlanPaidAtTheCheckoutPageChangesTheAccountsQuotaAndOrders) {
    gateway.configure(world(3));
    ASSERT_TRUE(valueOf(client->accountApi().login(latin(DEMO_EMAIL), latin(DEMO_PASSWORD))).success);
    // Read straight from the back end, not through the client. A missing account becomes an empty
    // string, which fails the check below without throwing.
    const QString before = gateway.accounts().userinfo(DEMO_UID).value_or(QString());
    EXPECT_TRUE(before.contains(QStringLiteral("total=%1").arg(10LL << 30))) << before.toStdString();

    // The seeded plan has only a month price, so a yearly order is refused. It leaves no order
    // behind: the list at the end holds exactly one.
    EXPECT_NE(valueOf(client->storeApi().shopCreateOrder(Json{{"plan_id", 1}, {"period", "year_price"}})).code, 0);
    const GwResult created = valueOf(client->storeApi().shopCreateOrder(Json{{"plan_id", 1}, {"period", "month_price"}, {"use_wallet", true}}));
    ASSERT_EQ(created.code, 0);
    const QString tradeNo = QString::fromStdString(created.data.value("trade_no", std::string()));
    const GwResult checkout = valueOf(client->storeApi().shopCheckout(tradeNo, 1));
    ASSERT_EQ(checkout.code, 0);
    // The wallet pays first: 499 - 100 = 399 cents remain, which the page shows as USD 3.99.
    EXPECT_EQ(checkout.data.value("amount_cents", 0), 399);
    EXPECT_EQ(checkout.data.value("wallet_amount_cents", 0), 100);
    const QUrl url(QString::fromStdString(checkout.data.value("url", std::string())));
    ASSERT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(valueOf(client->storeApi().shopCheckOrder(tradeNo)).data, (Json{{"status", 0}, {"payment_state", "pending"}}));

    const auto [status, page] = fetch(url);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(page.contains("USD 3.99") && page.contains(">Pay</button>")) << page.toStdString();
    // A GET on the pay address is refused and pays nothing; the POST after it still finds the
    // order payable.
    EXPECT_EQ(fetch(QUrl(url.toString() + QStringLiteral("/pay"))).first, 405);
    const auto [paid, onward] = fetch(QUrl(url.toString() + QStringLiteral("/pay")), true);
    EXPECT_EQ(paid, 303);
    EXPECT_EQ(valueOf(client->storeApi().shopCheckOrder(tradeNo)).data, (Json{{"status", 3}, {"payment_state", "delivered"}}));
    // Paying twice pays nothing more.
    EXPECT_TRUE(fetch(QUrl(url.toString() + QStringLiteral("/pay")), true).second.contains("cannot be paid"));

    const QString after = gateway.accounts().userinfo(DEMO_UID).value_or(QString());
    // The plan's quota replaces the old one and is not added to it: the total is 100LL << 30, or
    // 107374182400, not 110 times 2^30.
    EXPECT_TRUE(after.contains(QStringLiteral("total=%1").arg(100LL << 30))) << after.toStdString();
    EXPECT_FALSE(after.contains(QStringLiteral("expire=0"))) << after.toStdString();
    // One bump after two POSTs to the pay address, so the repeated payment did not touch the
    // account again.
    EXPECT_EQ(gateway.accounts().revisionBumps(DEMO_UID), 1);
    // The order used up the 100 cents. The default of -1 keeps a missing balance from passing as
    // 0.
    EXPECT_EQ(valueOf(client->storeApi().shopWallet()).data.value("balance_cents", -1), 0);
    const Json orders = valueOf(client->storeApi().shopOrders()).data;
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].value("status", -1), 3);
    EXPECT_EQ(valueOf(client->usageApi().fetchEntitlements()).data["membership"].value("state", std::string()), "member");
}

}  // namespace account_world_test
