#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

#include "support/harness.h"
#include "widgets/qml_dialog_service.h"

namespace {

using Choice = std::optional<std::optional<QString>>;

QCoro::Task<void> saveInto(QmlDialogService* service, QString folder, Choice* out) {
    *out = co_await service->saveFile(std::move(folder), QStringLiteral("backup 1.zip"));
}

// The host as the main window holds it, loaded beside DialogHost.qml in the source tree.
constexpr auto WINDOW_WITH_HOST = R"(
import QtQuick
Window {
    id: root
    required property QtObject service
    property alias host: host
    DialogHost { id: host; service: root.service }
}
)";

QUrl windowUrl() {
    return QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/TestWindow.qml"));
}

TEST(DialogHost, OpensTheAskedDialogAndAnswersTheService) {
    QmlDialogService service;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(WINDOW_WITH_HOST, windowUrl());
    std::unique_ptr<QObject> window(
        component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    QObject* host = window->property("host").value<QObject*>();
    ASSERT_NE(host, nullptr);

    QTemporaryDir folder;
    Choice saved;
    auto task = saveInto(&service, folder.path(), &saved);
    QObject* dialog = nullptr;
    for (QObject* child : host->children()) {
        if (QString::fromLatin1(child->metaObject()->className()).contains(QStringLiteral("FileDialog"))) {
            dialog = child;
        }
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(dialog->property("selectedFile").toUrl().fileName(), QStringLiteral("backup 1.zip"));

    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->value_or(QString()), folder.filePath(QStringLiteral("backup 1.zip")));
}

}  // namespace
