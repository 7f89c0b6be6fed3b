/*
 * Drives the desktop shell over a real window and real files under a temporary root, with a manual
 * clock, a seeded random source and fake folders in the context. The environment is redirected
 * before the context and the shell are built, so the desktop entries land under that root. The
 * window is attached, then initialised, then shown and hidden; last, launch at log-on is enabled
 * and its autostart entry looked for.
 */
#include "shell/desktop_shell.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "storage/app_path.h"
#include "shell/auto_launch.h"
#include "common/clock.h"
#include "common/random.h"
#include "common/throttler.h"
#include "shell/window.h"
#include "platform/fake/fake_folders.h"
#include "support/harness.h"

namespace {

// Points the XDG folders into a temporary folder for the life of the object.
class XdgFolders {
public:
    explicit XdgFolders(const QString& root) {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            // Saved before the overwrite. qgetenv gives a null array for an unset variable and an
            // empty one for a variable set to nothing, so the destructor can unset the first and
            // restore the second.
            _saved.emplace_back(name, qgetenv(name));
            qputenv(name, (root + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toUtf8());
        }
    }
    ~XdgFolders() {
        for (const auto& [name, value] : _saved) {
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

TEST(DesktopShell, TheLinuxBackendsServeTheWindowAndLaunchAtLogOn) {
    QTemporaryDir root;
    XdgFolders xdg(root.path());
    // The lower-cased variable name, so this is the very path XdgFolders put into XDG_RUNTIME_DIR.
    QDir().mkpath(root.path() + QStringLiteral("/xdg_runtime_dir"));
    AppContext context(std::make_unique<ManualClock>(), std::make_unique<SeededRandom>(1), std::make_unique<FakeFolders>(root.path()));
    Throttler throttler(context.clock());
    DesktopShell shell({QStringLiteral("VemraClient")}, context.paths(), context.print(), throttler,
                       context.localizations());
    QQuickWindow quick;
    shell.attachWindow(&quick);

    ASSERT_TRUE(runTask(shell.window().init(WindowProps{})));

    EXPECT_TRUE(QFile::exists(context.paths().lockFilePath()));
    EXPECT_TRUE(QFile::exists(root.path() + QStringLiteral("/xdg_data_home/applications/vemra-vpn.desktop")));
    // Equal minimum and maximum sizes pin the window at 760 by 760.
    EXPECT_EQ(quick.minimumSize(), QSize(760, 760));
    EXPECT_EQ(quick.maximumSize(), QSize(760, 760));
    EXPECT_TRUE(quick.flags().testFlag(Qt::FramelessWindowHint));
    // Initialising sets the window up but leaves it hidden until show().
    EXPECT_FALSE(quick.isVisible());

    ASSERT_TRUE(runTask(shell.window().show()));
    EXPECT_TRUE(quick.isVisible());
    ASSERT_TRUE(runTask(shell.window().hide()));
    EXPECT_FALSE(quick.isVisible());

    ASSERT_EQ(runTask(shell.autoLaunch().enable()), std::optional(true));
    EXPECT_TRUE(QFile::exists(root.path() + QStringLiteral("/xdg_config_home/autostart/vemra-vpn.desktop")));
}

}  // namespace
