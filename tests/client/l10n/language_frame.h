#pragma once

// The running main window over the test application, for the frame tests of each language: items
// made inside the frame's own QML context, the language setting changed in place, and the visible
// texts below an item.

#include <QtCore/QRectF>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQuick/QQuickItem>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "common/dialog_service.h"
#include "gateway/gateway_client.h"
#include "models/app_settings.h"
#include "providers/config_cells.h"
#include "qml_boot_fixture.h"
#include "support/harness.h"

namespace boot_test {

inline QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Every visible text item below `root`.
inline void collectTexts(QQuickItem* root, QList<QQuickItem*>& out) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible()) {
            continue;
        }
        if (child->metaObject()->indexOfProperty("truncated") >= 0 && child->metaObject()->indexOfProperty("elide") >= 0) {
            out << child;
        }
        collectTexts(child, out);
    }
}

class LanguageFrameTest : public QmlBootTest {
protected:
    // Boots, enters as a guest and shows the home page with the side bar's labels on.
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterAsGuest("homePage"));
        ASSERT_TRUE(waitUntil([&] { return showing("sidebarMenu"); }));
        QMetaObject::invokeMethod(state().sidebar(), "toggleLabels");
        ASSERT_TRUE(waitUntil([&] { return showing("destinationLabel"); }));
    }
    // Makes `qml` inside `parent`, in the frame's own QML context.
    QQuickItem* makeInside(const char* qml, QQuickItem* parent) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/LanguageProbe.qml")));
        QObject* made = component.beginCreate(qmlContext(parent));
        EXPECT_NE(made, nullptr) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(made);
        if (item != nullptr) {
            item->setParent(parent);
            item->setParentItem(parent);
        }
        component.completeCreate();
        return item;
    }
    void setLanguage(const char* locale) {
        AppSettingProps settings = cells().read(appSettingProvider);
        settings.locale = QString::fromLatin1(locale);
        cells().notifier(appSettingProvider).setValue(settings);
    }
};

}  // namespace boot_test
