// The backup page and the geo resources page pushed on the main window's root navigator over
// the test application on xcb, the WebDAV stub of a test back end on 127.0.0.1: the unbound and
// bound remote rows with the dot of each check, the form's messages, the restore-scope and
// strategy dialogs, and the geo rows with one syncing and one file missing. Saves each picture
// where VEMRA_KIT_SHOTS points.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "app/data_pages.h"
#include "pages/backup_and_restore/backup_and_restore_view_model.h"
#include "pages/resources/resources_view_model.h"
#include "qml_boot_fixture.h"
#include "storage/app_path.h"
#include "support/test_backend/routes/webdav_stub.h"
#include "support/test_backend/test_backend.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto DATA_PAGE_FRAME = milliseconds(16);

class DataPagesWindowTest : public QmlBootTest {
protected:
    void enter() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(DATA_PAGE_FRAME));
    }
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, DATA_PAGE_FRAME); }
    // Waits on a condition that real sockets decide, the frames going on meanwhile.
    bool await(const std::function<bool()>& done) {
        return waitUntil([&] { return done() && nextFrame(); }, seconds(20));
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
    void type(const char* name, const QString& value) {
        QQuickItem* item = part(name);
        ASSERT_NE(item, nullptr) << name;
        item->setProperty("text", value);
    }
    void back(const char* page) {
        QQuickItem* holder = part(page);
        ASSERT_NE(holder, nullptr) << page;
        QQuickItem* button = findNamedItem(holder, QStringLiteral("backButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapRectToScene(button->boundingRect()).center().toPoint());
    }

    TestBackend backend{TestBackend::http({QStringLiteral("127.0.0.1")})};
};

TEST_F(DataPagesWindowTest, BackupPageBindsAServerAndShowsItsDialogs) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    backend.webdav().setCredentials(QPair<QByteArray, QByteArray>("alice", "pw"));
    BackupAndRestoreViewModel& model = app.context().dataPages().backupAndRestore();
    auto opened = launchTask(app.context().dataPages().openBackupAndRestore());
    ASSERT_TRUE(settle([&] { return showing("backupAndRestoreView") && !animating(); }));
    EXPECT_TRUE(showing("bindRow"));
    EXPECT_FALSE(showing("accountRow"));
    EXPECT_FALSE(showing("fileRow"));
    EXPECT_EQ(text("restoreStrategyButton"), QStringLiteral("Compatible"));
    setTheme(ThemeMode::light);
    shoot("backup-unbound-light.png");

    // The form: Save checks the fields and shows their messages.
    click("bindButton");
    ASSERT_TRUE(settle([&] { return showing("webDAVFormDialog") && !animating(); }));
    EXPECT_FALSE(showing("webDAVDelete"));
    ASSERT_NO_FATAL_FAILURE(type("addressField", QStringLiteral("HTTPS://h")));
    click("webDAVSave");
    ASSERT_TRUE(settle([&] { return showing("passwordError"); }));
    EXPECT_FALSE(model.bound());
    shoot("backup-form-messages.png");
    const QString address = backend.url("/dav").toString();
    ASSERT_NO_FATAL_FAILURE(type("addressField", address));
    ASSERT_NO_FATAL_FAILURE(type("accountField", QStringLiteral("alice")));
    ASSERT_NO_FATAL_FAILURE(type("passwordField", QStringLiteral("pw")));
    click("webDAVSave");
    ASSERT_TRUE(settle([&] { return !showing("webDAVFormDialog") && model.bound() && !animating(); }));
    ASSERT_TRUE(await([&] { return model.connectivity() == QStringLiteral("reachable"); }));
    EXPECT_TRUE(showing("accountRow"));
    EXPECT_FALSE(showing("bindRow"));
    EXPECT_EQ(text("accountUser"), QStringLiteral("alice"));
    shoot("backup-bound-green-light.png");
    setTheme(ThemeMode::dark);
    shoot("backup-bound-green-dark.png");

    // Refused credentials: the dot goes red.
    cells().notifier(davSettingProvider).update([](std::optional<DAVProps> props) {
        props->password = QStringLiteral("wrong");
        return props;
    });
    ASSERT_TRUE(await([&] { return model.connectivity() == QStringLiteral("failed"); }));
    shoot("backup-bound-red-dark.png");

    setTheme(ThemeMode::light);
    click("localRestoreRow");
    ASSERT_TRUE(settle([&] { return showing("restoreOptionsDialog") && !animating(); }));
    shoot("backup-scope-dialog.png");
    // Dismissed on the barrier: no file dialog follows.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(8, window->height() - 8));
    ASSERT_TRUE(settle([&] { return !showing("restoreOptionsDialog") && !animating(); }));

    click("restoreStrategyButton");
    ASSERT_TRUE(settle([&] { return showing("option1") && !animating(); }));
    shoot("backup-strategy-dialog.png");
    // Dismissed on the barrier where no row lies below: a tap on an option also reaches the row
    // under it (the kit's rows take the press only passively), here the local backup's.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(8, window->height() - 8));
    ASSERT_TRUE(settle([&] { return !showing("option1") && !animating(); }));
    EXPECT_EQ(text("restoreStrategyButton"), QStringLiteral("Compatible"));
    EXPECT_FALSE(model.loading());
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.restoreStrategy = RestoreStrategy::override;
        return p;
    });
    ASSERT_TRUE(settle([&] { return text("restoreStrategyButton") == QStringLiteral("Override"); }));


    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(settle([&] { return !animating(); }));
    shoot("backup-fa.png");
    back("backupAndRestoreView");
    ASSERT_TRUE(settle([&] { return opened.finished(); }));
}

TEST_F(DataPagesWindowTest, GeoRowsShowTheirFilesAndTheSyncingRing) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    const QString home = app.context().paths().homeDirPath();
    QFile::remove(QDir(home).filePath(QStringLiteral("ASN.mmdb")));
    for (const char* name : {"GEOIP.dat", "GEOSITE.dat", "GEOIP.metadb"}) {
        QFile file(QDir(home).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(1572864, 'g'));
    }
    app.core().setScenario(TestCore::Json{{"methods", {{"updateGeoData", {{"silent", true}}}}}});
    ResourcesViewModel& model = app.context().dataPages().resources();
    auto opened = launchTask(app.context().dataPages().openResources());
    ASSERT_TRUE(settle([&] { return showing("resourcesView") && !animating(); }));
    ASSERT_TRUE(await([&] { return !model.row(0).desc().isEmpty() && !model.row(2).desc().isEmpty(); }));
    EXPECT_EQ(model.row(3).desc(), QString());
    model.row(1).sync();
    ASSERT_TRUE(settle([&] { return model.row(1).busy(); }));
    setTheme(ThemeMode::light);
    shoot("geo-light.png");
    setTheme(ThemeMode::dark);
    shoot("geo-dark.png");
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(settle([&] { return !animating(); }));
    shoot("geo-fa.png");
    back("resourcesView");
    ASSERT_TRUE(settle([&] { return opened.finished(); }));
}

}  // namespace
}  // namespace boot_test
