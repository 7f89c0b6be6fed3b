// How often a boot hands the core its configuration: a fresh guest over the test back end with
// the real attach, whose bootstrap fetch brings the subscription while the profile switch, the
// subscription's own apply and the attach each ask for a set-up pass.

#include <QtCore/QFile>

#include "boot_fixture.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "models/profile.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"

namespace boot_test {
namespace {

constexpr auto SETUP_FRAME = std::chrono::milliseconds(16);
constexpr auto SETUP_LINE = "setup ===> profileId: ";

class BootSetupTest : public BootTest {
protected:
    ProviderContainer& cells() { return *app.context().global().container(); }

    int setupsOf(std::optional<qint64> profileId) const {
        const QString prefix = QString::fromLatin1(SETUP_LINE) +
                               (profileId ? QString::number(*profileId) : QStringLiteral("null")) + u',';
        int count = 0;
        for (const QString& line : app.logLines()) {
            count += line.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }
    int allSetups() const {
        int count = 0;
        for (const QString& line : app.logLines()) {
            count += line.startsWith(QLatin1String(SETUP_LINE)) ? 1 : 0;
        }
        return count;
    }
    // Moves the manual clock through `span` in quarter seconds, whatever happens.
    void runFor(Micros span) { advanceUntil(span, [] { return false; }, std::chrono::milliseconds(250)); }
    // No pass under way: the proxies page is not loading and shows groups.
    bool settled() { return !cells().read(loadingProvider(LoadingTag::proxies)) && !cells().read(groupsProvider).empty(); }
};

TEST_F(BootSetupTest, ABootHandsTheCoreEachProfileOnce) {
    guestMode(true);
    realAttach = true;
    backendGateway().setSubscription(test_backend::SigningGateway::Subscription{
        .yaml = "proxies:\n  - {name: A1, type: ss, server: 127.0.0.1, port: 1080, cipher: aes-128-gcm, password: p}\n"
                "proxy-groups:\n  - {name: Proxy, type: select, proxies: [A1]}\n",
        .userinfo = QStringLiteral("upload=1; download=2; total=3; expire=4"),
        .revision = 1});
    ASSERT_NO_FATAL_FAILURE(runEntry());
    ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(120),
                             [&] {
                                 return logged(QStringLiteral("_initApp: attach done")) &&
                                        logged(QStringLiteral("subscription config added/updated")) && settled();
                             },
                             SETUP_FRAME))
        << app.logLines().join(u'\n').toStdString();
    const std::optional<qint64> profileId = cells().read(currentProfileIdProvider);
    ASSERT_TRUE(profileId);
    // Whatever the boot still had queued (debounced applies, the auto-connect) runs out.
    runFor(std::chrono::seconds(10));
    ASSERT_TRUE(settled());
    EXPECT_EQ(setupsOf(profileId), 1) << app.logLines().join(u'\n').toStdString();
    EXPECT_EQ(allSetups(), 1);

    // Another profile is another configuration: one pass more.
    Profile other = Profile::normal(app.context().ids(), QStringLiteral("Other"));
    app.context().controller()->profiles().putProfile(other);
    QFile file(app.context().paths().getProfilePath(QString::number(other.id)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("proxies:\n  - {name: B1, type: ss, server: 127.0.0.1, port: 1080, cipher: aes-128-gcm, password: p}\n"
               "proxy-groups:\n  - {name: Proxy, type: select, proxies: [B1]}\n");
    file.close();
    cells().notifier(currentProfileIdProvider).setValue(other.id);
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(30), [&] { return setupsOf(other.id) == 1 && settled(); }, SETUP_FRAME));
    runFor(std::chrono::seconds(10));
    EXPECT_EQ(setupsOf(other.id), 1);
    EXPECT_EQ(allSetups(), 2);
}

}  // namespace
}  // namespace boot_test
