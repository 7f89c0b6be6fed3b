// The pages around the sign-in drawn on xcb in the main window over the test back end: the
// password reset, the account recovery and the registration page empty, counting down and with
// an error, the recovery deadline, and the guest-membership dialog with an offer and after the
// offer changed. English in light, Persian in dark. Saves each picture where VEMRA_KIT_SHOTS
// points, for a look.

#include <QtQuickControls2/QQuickStyle>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "account/guest_vip_transfer_gate.h"
#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/print.h"
#include "l10n/app_localizations.h"
#include "pages/account_recovery/account_recovery_view_model.h"
#include "pages/account_recovery/recovery_strings.h"
#include "pages/guest_vip_transfer/guest_vip_transfer_flow.h"
#include "pages/password_reset/password_reset_view_model.h"
#include "pages/register/register_view_model.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// 2027-01-15 08:00 UTC.
constexpr qint64 AUTH_PURGE_AT = 1'800'000'000;

QByteArray authEnvelope(qint64 code, const Json& data = Json(), const char* message = "") {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", data}}.dump());
}

Json authOffer(const char* token, qint64 guestUntil, qint64 days) {
    return Json{{"guest_until", guestUntil},  {"guest_days_left", days},       {"target_has_vip", true},
                {"target_until", AUTH_PURGE_AT}, {"result_until", guestUntil + AUTH_PURGE_AT / 100},
                {"mode", "extend_keep_plan"}, {"transfer_token", token}};
}

QCoro::Task<GuestVipTransferReply> awaitTransfer(SharedResult<GuestVipTransferReply> reply) { co_return co_await reply; }

class AuthPagesWindowTest : public QmlBootTest {
protected:
    AppContext& context() { return app.context(); }
    QmlDialogService& dialogs() { return context().dialogService(); }
    int depth() { return part("rootNavigator")->property("depth").toInt(); }
    // Waits until the route on top has come to rest.
    void settled(const char* shown) {
        ASSERT_TRUE(waitUntil([&] { return showing(shown) && !animating(); })) << shown;
    }
    void back() {
        QMetaObject::invokeMethod(part("rootNavigator"), "pop", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !animating() && depth() == 1; }));
    }
    void type(const char* field, const QString& text) {
        QQuickItem* item = part(field);
        ASSERT_NE(item, nullptr) << field;
        item->setProperty("text", text);
        QMetaObject::invokeMethod(item, "textEdited");
        // A field that takes text may float its label: clicks wait until that is over.
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
    // Every request of `path` from now on meets `body`: the recovery's calls race several
    // endpoint pairs at once, and whichever attempt answers first must carry it.
    void answer(const char* path, const QByteArray& body) { app.backend()->gateway().setAnswer(path, {body}); }
};

TEST_F(AuthPagesWindowTest, ThePagesAroundTheSignInInEnglishAndPersian) {
    VEMRA_RUN_ON_XCB();
    // The client's own style, as its entry sets it, so the fields and buttons look as shipped.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    GatewayClient& gateway = context().gateway();
    AppLocalizations& texts = context().localizations();

    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* suffix;
    };
    const Look looks[] = {{ThemeMode::light, std::nullopt, "en"}, {ThemeMode::dark, QStringLiteral("fa"), "fa"}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.suffix);
        setTheme(look.theme);
        setLocale(look.locale);
        ASSERT_TRUE(nextFrame());
        const std::string suffix = std::string("-") + look.suffix + ".png";
        const auto shot = [&](const char* name) { shoot((std::string(name) + suffix).c_str()); };

        // Password reset: empty, counting down, refused.
        detached(openPasswordReset(dialogs(), gateway, texts, app.clock(), QString()));
        ASSERT_NO_FATAL_FAILURE(settled("reset-email"));
        shot("reset-empty");
        type("reset-email", QStringLiteral("user@vemra.test"));
        answer("/password/forgot", authEnvelope(0));
        click("reset-send");
        ASSERT_TRUE(waitUntil([&] { return text("reset-send-text") == texts.passwordResetResendIn(60); }));
        app.clock().advance(seconds(18));
        const QQuickItem* send = part("reset-send");
        EXPECT_GE(send->width(), 112);
        shot("reset-countdown");
        type("reset-code", QStringLiteral("12345"));
        type("reset-password", QStringLiteral("short"));
        click("reset-submit");
        ASSERT_TRUE(waitUntil([&] { return text("reset-message") == texts.passwordResetRule(); }));
        shot("reset-error");
        ASSERT_NO_FATAL_FAILURE(back());

        // Account recovery: the deadline, counting down, refused.
        const QString locale = texts.locale();
        detached(openAccountRecovery(dialogs(), gateway, app.clock(), locale, QStringLiteral("user@vemra.test"), AUTH_PURGE_AT));
        ASSERT_NO_FATAL_FAILURE(settled("recovery-email"));
        EXPECT_TRUE(showing("recovery-deadline"));
        shot("recovery-deadline");
        answer("/account/recovery-code", authEnvelope(0));
        click("recovery-send");
        ASSERT_TRUE(waitUntil([&] { return text("recovery-send").endsWith(QStringLiteral("(60)")); }));
        app.clock().advance(seconds(7));
        shot("recovery-countdown");
        answer("/account/restore", authEnvelope(4008));
        type("recovery-code", QStringLiteral("123456"));
        click("recovery-restore");
        ASSERT_TRUE(waitUntil([&] { return text("recovery-feedback") == RecoveryStrings::of(locale).get("invalid"); }))
            << text("recovery-feedback").toStdString() << " / code " << text("recovery-code").toStdString();
        shot("recovery-error");
        ASSERT_NO_FATAL_FAILURE(back());

        // Registration (binding the guest session): empty, counting down, refused.
        RegisterViewModel::Services services{
            .texts = texts,
            .clock = app.clock(),
            .dialogs = dialogs(),
            .log = context().print(),
            .recoveryEntryText = RecoveryStrings::of(locale).get("entry"),
        };
        RegisterViewModel::bindBackEnd(services, gateway, context().panelApi());
        detached(openRegister(std::move(services)));
        ASSERT_NO_FATAL_FAILURE(settled("register-email"));
        EXPECT_TRUE(drawnAt("register-logo")) << "the logo draws on any scene graph";
        shot("register-empty");
        type("register-email", QStringLiteral("user@vemra.test"));
        answer("/send-email-code", authEnvelope(0));
        click("register-send");
        ASSERT_TRUE(waitUntil([&] { return text("register-send") == QStringLiteral("60s"); }));
        app.clock().advance(seconds(9));
        shot("register-countdown");
        type("register-password", QStringLiteral("password1"));
        type("register-confirm", QStringLiteral("password2"));
        click("register-submit");
        ASSERT_TRUE(waitUntil([&] { return showing("messageBar"); }));
        shot("register-error");
        app.clock().advance(seconds(4));
        ASSERT_NO_FATAL_FAILURE(back());

        // The guest membership's dialog with an offer, then after the offer changed.
        GuestVipTransferGate& gate = context().guestVipTransferGate();
        SharedResult<GuestVipTransferReply> reply;
        gate.transfer = [reply](QString) { return awaitTransfer(reply); };
        const GuestVipTexts where{texts, locale, {}};
        auto flow = launchTask(resolveGuestVipAfterAuth(dialogs(), gate, where,
                                                        GuestVipAuthOutcome::fromAuthData(Json{{"guest_vip_pending", authOffer("t1", AUTH_PURGE_AT, 1)}}),
                                                        [] { return true; }, [](QString) {}));
        ASSERT_NO_FATAL_FAILURE(settled("guest-vip-transfer-confirm"));
        shot("guest-vip-offer");
        click("guest-vip-transfer-confirm");
        ASSERT_TRUE(waitUntil([&] { return !part("guest-vip-transfer-later")->isEnabled(); }));
        reply.complete(GuestVipTransferReply{GuestVipTransferReconfirm{*GuestVipPending::tryParse(authOffer("t2", AUTH_PURGE_AT + 864'000, 11))}});
        ASSERT_NO_FATAL_FAILURE(settled("guest-vip-transfer-updated"));
        shot("guest-vip-changed");
        click("guest-vip-transfer-later");
        ASSERT_TRUE(waitUntil([&] { return flow.finished(); }));
        ASSERT_TRUE(flow.value().has_value());
        EXPECT_EQ(flow.value()->exit, GuestVipDialogExit::later);
        EXPECT_EQ(flow.value()->pending.transferToken, QStringLiteral("t2"));
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        gate = GuestVipTransferGate(gateway);
    }
}

}  // namespace
}  // namespace boot_test
