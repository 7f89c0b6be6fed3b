#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>

#include "boot_fixture.h"
#include <chrono>

#include "shot_checks.h"

#include "gateway/gateway_client.h"
#include "models/app_settings.h"
#include "models/view_settings.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "support/quick_items.h"
#include "widgets/qml_dialog_service.h"

namespace boot_test {

// One frame of the manual clock, the step the window cases advance by while they wait.
inline constexpr std::chrono::milliseconds FRAME_STEP{16};

// The entry over the real QML screens of the main window, loaded from the source folder
// (VEMRA_APP_QML_DIR), with its parts found by name and pictures saved where VEMRA_KIT_SHOTS
// points.
class QmlBootTest : public BootTest {
protected:
    void runQmlEntry() {
        qmlScreens = std::make_unique<QmlEntryScreens>(
            engine, &app.context().dialogService(), &app.context().clipboard(), [this] { app.context().registerScreenKit(); },
            QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/Main.qml")));
        entry = makeEntry(seams(), *qmlScreens, app.context().dialogService());
        auto running = launchTask(entry->main(arguments));
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 20s)) << app.logLines().join(u'\n').toStdString();
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        // Each frame begins here, on this thread, right before its items are polished and synced.
        QObject::connect(window, &QQuickWindow::afterAnimating, window, [this] { ++framesBegun; });
    }
    // Asks for a frame and waits until it has been polished and synced: what changed before the
    // call is laid out.
    bool nextFrame() {
        const int before = framesBegun;
        window->update();
        return waitUntil([&] { return framesBegun > before; }, 30s);
    }
    // Whether a transition or an animation that ends is still running in the window (a busy
    // indicator's endless one is not waited for).
    bool animating() const {
        const QList<QObject*> all = window->findChildren<QObject*>();
        return std::any_of(all.begin(), all.end(), [](const QObject* o) {
            const bool ends = o->inherits("QQuickTransition") ||
                              (o->inherits("QQuickAbstractAnimation") && o->property("loops").toInt() > 0);
            return ends && o->property("running").toBool();
        });
    }
    QQuickItem* part(const char* name) { return findNamedItem(window->contentItem(), QString::fromLatin1(name)); }
    bool showing(const char* name) {
        QQuickItem* item = part(name);
        return item != nullptr && item->isVisible();
    }
    void shoot(const char* name, bool settle = true) {
        if (settle) {
            // The picture once what moves has come to rest and the last change is laid out.
            ASSERT_TRUE(waitUntil([&] { return !animating(); }, 30s));
            ASSERT_TRUE(nextFrame());
        }
        const QImage shot = window->grabWindow();
        EXPECT_FALSE(shot.isNull());
        if (const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !path.isEmpty()) {
            shot.save(path + u'/' + QString::fromLatin1(name));
        }
    }
    // The window's picture of the part `name` (none when it is not shown), once the last change
    // is laid out.
    QImage pictureOf(const char* name) {
        QQuickItem* item = part(name);
        if (item == nullptr || !item->isVisible() || !nextFrame()) {
            return {};
        }
        return window->grabWindow().copy(item->mapRectToScene(item->boundingRect()).toAlignedRect());
    }
    // Whether the part `name` draws something over its background: its area shows more than one
    // colour (a shader effect the scene graph cannot draw leaves it blank).
    bool drawnAt(const char* name) {
        const QImage picture = pictureOf(name);
        return !picture.isNull() && notBlank(picture);
    }
    ProviderContainer& cells() { return *app.context().global().container(); }

    // The main window shown from the source folder's QML.
    void startWindow() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        ASSERT_NO_FATAL_FAILURE(runQmlEntry());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Once the dialog host is placed and the boot is over, enters a guest session and moves the
    // manual clock in steps of `step` until the part `screen` shows.
    void enterAsGuest(const char* screen, std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
        ASSERT_TRUE(waitUntil([&] { return app.context().dialogService().hasNavigator(); }));
        ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return !state().booting(); }, step));
        const auto entered = runTask(app.context().gateway().guest(), std::chrono::seconds(10));
        ASSERT_TRUE(entered && entered->success);
        state()._handleLoginSuccess();
        ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return showing(screen); }, step));
    }
    // Signed in as a guest: the dashboard shows, and the splash has gone by now on the manual clock.
    void enterHome(std::chrono::milliseconds step) {
        ASSERT_NO_FATAL_FAILURE(enterAsGuest("dashboardView", step));
        ASSERT_TRUE(advanceUntil(std::chrono::seconds(3), [&] { return !showing("bootSplash"); }, step));
    }
    void setTheme(ThemeMode mode) {
        cells().notifier(themeSettingProvider).update([mode](ThemeProps p) {
            p.themeMode = mode;
            return p;
        });
    }
    void setLocale(std::optional<QString> locale) {
        cells().notifier(appSettingProvider).update([&locale](AppSettingProps p) {
            p.locale = locale;
            return p;
        });
    }
    void click(const char* name) {
        QQuickItem* item = part(name);
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapRectToScene(item->boundingRect()).center().toPoint());
    }

    QQmlApplicationEngine engine;
    std::unique_ptr<QmlEntryScreens> qmlScreens;
    QQuickWindow* window = nullptr;
    int framesBegun = 0;
};

}  // namespace boot_test
