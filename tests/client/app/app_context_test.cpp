/*
 * Checks the application context over fake back ends and over the Linux ones, and the Linux web
 * view runtime without any context. Every test works in its own temporary folder, and the two on
 * the Linux back ends point the XDG variables into it before those back ends are made. The
 * declaration order matters: locals are destroyed in reverse, so the context or back ends go
 * first, the environment is restored next and the folder is removed last.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickWindow>

#include "common/clock.h"
#include "common/print.h"
#include "common/random.h"
#include "platform/fake/fake_folders.h"
#include "platform/linux/linux_platform_backends.h"
#include "shell/auto_launch.h"
#include "shell/protocol.h"
#include "shell/window.h"
#include "storage/app_path.h"
#include "support/fake_platform_backends.h"
#include "support/harness.h"

namespace {

TEST(AppContext, TemporaryNamesCarryFreshUtilsIds) {
    QTemporaryDir root;
    FakePlatformBackends fakes(root.path());
    // Copied before the back ends are moved into the context, so the expected log path below does
    // not lean on the moved-from object.
    const QString support = fakes.folders->support;
    AppContext context(std::move(fakes.backends), Deployment{}, std::make_unique<ManualClock>(),
                       std::make_unique<SeededRandom>(7), {QStringLiteral("VemraClient")});

    const QString first = QFileInfo(context.paths().tempFilePath()).fileName();
    const QString second = QFileInfo(context.paths().tempFilePath()).fileName();
    // The anchors hold the whole file name to 28 characters: "temp", 16 digits and 8 small
    // letters, with no suffix.
    static const QRegularExpression name(QStringLiteral("\\Atemp[0-9]{16}[a-z]{8}\\z"));
    EXPECT_TRUE(name.match(first).hasMatch()) << first.toStdString();
    // Nothing here moves the manual clock between the two calls, so the names must differ without
    // time passing.
    EXPECT_NE(first, second);

    context.print().initFile();
    context.print().log(QStringLiteral("context up"));
    context.print().flush();
    // The date in the name has to come from the manual clock, as the real day would give another
    // file.
    EXPECT_EQ(context.print().filePath(), support + QStringLiteral("/logs/app-2025-01-01.log"));
}

// Points the XDG folders into a temporary folder for the life of the object.
class XdgFolders {
public:
    explicit XdgFolders(const QString& root) {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            // The old value is saved before it is overwritten. XDG_DATA_HOME then becomes
            // "<root>/xdg_data_home"; only the variable is set, no folder is made.
            _saved.emplace_back(name, qgetenv(name));
            qputenv(name, (root + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toUtf8());
        }
    }
    ~XdgFolders() {
        for (const auto& [name, value] : _saved) {
            // A null value means the variable was not set before, which differs from set but
            // empty, so it is removed again instead of being left as an empty string.
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }

private:
    std::vector<std::pair<const char*, QByteArray>> _saved;
};

TEST(AppContext, TheLinuxBackendsServeTheWindowAndLaunchAtLogOn) {
    QTemporaryDir root;
    XdgFolders xdg(root.path());
    // XdgFolders only sets the variables, so the runtime folder is made by hand before the back
    // ends are built.
    QDir().mkpath(root.path() + QStringLiteral("/xdg_runtime_dir"));
    const QStringList arguments = {QStringLiteral("VemraClient")};
    AppContext context(linuxPlatformBackends(arguments, Protocol::schemes(), std::make_unique<FakeFolders>(root.path())),
                       Deployment{}, std::make_unique<ManualClock>(), std::make_unique<SeededRandom>(1), arguments);
    QQuickWindow quick;
    context.attachWindow(&quick);

    ASSERT_TRUE(runTask(context.window().init(WindowProps{})));

    EXPECT_TRUE(QFile::exists(context.paths().lockFilePath()));
    EXPECT_TRUE(QFile::exists(root.path() + QStringLiteral("/xdg_data_home/applications/vemra-vpn.desktop")));
    // Equal minimum and maximum sizes fix the window at 760 by 760. Initialising leaves it hidden;
    // only show() below makes it visible.
    EXPECT_EQ(quick.minimumSize(), QSize(760, 760));
    EXPECT_EQ(quick.maximumSize(), QSize(760, 760));
    EXPECT_TRUE(quick.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(quick.isVisible());

    ASSERT_TRUE(runTask(context.window().show()));
    EXPECT_TRUE(quick.isVisible());
    ASSERT_TRUE(runTask(context.window().hide()));
    EXPECT_FALSE(quick.isVisible());

    // The result is an optional, so the comparison demands a true inside it and not merely some
    // answer.
    ASSERT_EQ(runTask(context.autoLaunch().enable()), std::optional(true));
    EXPECT_TRUE(QFile::exists(root.path() + QStringLiteral("/xdg_config_home/autostart/vemra-vpn.desktop")));
}

// The web engine costs tens of MiB and a graphics context the moment it is loaded: the client
// maps it only when a web page asks, from the module beside the executable (none beside a test).
TEST(AppContext, TheWebEngineLoadsOnlyWhenAskedFor) {
    // Searches the files mapped into this very process, so a library loaded at run time is found
    // as well as a linked one.
    const auto engineMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
    };
    QTemporaryDir root;
    XdgFolders xdg(root.path());
    const QStringList arguments = {QStringLiteral("VemraClient")};
    PlatformBackends backends =
        linuxPlatformBackends(arguments, Protocol::schemes(), std::make_unique<FakeFolders>(root.path()));
    // The baseline: making the back ends must not map the engine by itself.
    EXPECT_FALSE(engineMapped());

    // With no module to load, asking for the version gives an empty answer, while asking for a
    // page throws. The last check shows that neither attempt left the engine mapped.
    EXPECT_EQ(backends.webViewRuntime->version(), std::nullopt);
    EXPECT_THROW(backends.webViewRuntime->createHiddenPage(root.path() + QStringLiteral("/support")), std::runtime_error);
    EXPECT_FALSE(engineMapped());
}

}  // namespace
