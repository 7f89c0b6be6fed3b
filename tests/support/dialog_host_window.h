#pragma once

// A plain window holding the main window's dialog host over one dialog service, shown on the
// platform the test runs on: the dialogs as the host draws them. A test fixture derives from it;
// the including target defines VEMRA_APP_QML_DIR, where the window's file is said to lie.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

#include "support/quick_items.h"
#include "support/widgets_qml_rig.h"
#include "widgets/qml_dialog_service.h"

class DialogHostWindow {
protected:
    // Opens a window of the given size whose host shows the dialogs of `service`.
    void open(QmlDialogService& service, int width, int height) {
        sharedWidgetsRig();
        engine.addImportPath(QStringLiteral("qrc:/"));
        const QString source = QStringLiteral(R"(
import QtQuick
import Vemra.Widgets
Window {
    id: root
    width: %1; height: %2; visible: true; color: "#FFFBFE"
    required property QtObject service
    property alias host: host
    DialogHost { id: host; service: root.service }
}
)").arg(width).arg(height);
        // The host comes from the screen kit's module.
        component.setData(source.toUtf8(), QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/DialogHostWindow.qml")));
        window.reset(component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        quickWindow = qobject_cast<QQuickWindow*>(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(quickWindow));
    }
    QQuickItem* part(const char* name) const { return findNamedItem(quickWindow->contentItem(), QString::fromLatin1(name)); }
    QObject* host() const { return window->property("host").value<QObject*>(); }
    // One of the host's dialogs by its property name ("commonDialog", "messageDialog", …).
    QObject* hostDialog(const char* name) const { return host()->property(name).value<QObject*>(); }
    static QPointF centre(const QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }
    // Grabs the window, saving it where VEMRA_KIT_SHOTS points, for a look.
    QImage shoot(const char* name) const {
        const QImage shot = quickWindow->grabWindow();
        if (const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !path.isEmpty()) {
            shot.save(path + u'/' + QString::fromLatin1(name));
        }
        return shot;
    }

    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> window;
    QQuickWindow* quickWindow = nullptr;
};
