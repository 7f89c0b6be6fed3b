#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

#include "boot_fixture.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "support/quick_items.h"
#include "widgets/qml_dialog_service.h"

namespace boot_test {

// The entry over the real QML screens of the main window, loaded from the source folder
// (VEMRA_APP_QML_DIR), with its parts found by name and pictures saved where VEMRA_KIT_SHOTS
// points.
class QmlBootTest : public BootTest {
protected:
    void runQmlEntry() {
        qmlScreens = std::make_unique<QmlEntryScreens>(
            engine, &context().dialogService(), [this] { context().registerScreenKit(); },
            QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/Main.qml")));
        entry = std::make_unique<ProcessEntry>(
            ProcessEntry::Services{context(), *qmlScreens, analytics, crashes, markers, context().dialogService()}, seams());
        auto running = launchTask(entry->main(arguments));
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 20s)) << app.logLines().join(u'\n').toStdString();
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
    }
    QQuickItem* part(const char* name) { return findNamedItem(window->contentItem(), QString::fromLatin1(name)); }
    bool showing(const char* name) {
        QQuickItem* item = part(name);
        return item != nullptr && item->isVisible();
    }
    void shoot(const char* name, bool settle = true) {
        if (settle) {
            QTest::qWait(150);  // let the frame settle
        }
        const QImage shot = window->grabWindow();
        EXPECT_FALSE(shot.isNull());
        if (const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !path.isEmpty()) {
            shot.save(path + u'/' + QString::fromLatin1(name));
        }
    }
    ProviderContainer& cells() { return *context().global().container(); }

    QQmlApplicationEngine engine;
    std::unique_ptr<QmlEntryScreens> qmlScreens;
    QQuickWindow* window = nullptr;
};

}  // namespace boot_test
