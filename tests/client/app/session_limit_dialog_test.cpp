// The notice after a cut free session as the main window's host draws it, on the xcb platform.

#include <gtest/gtest.h>

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "pages/session_limit/session_limit_copy.h"
#include "support/harness.h"
#include "support/quick_items.h"
#include "support/widgets_qml_rig.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace session_limit_dialog_test {

constexpr auto NOTICE_WINDOW = R"(
import QtQuick
Window {
    id: root
    width: 420; height: 360; visible: true; color: "#FFFBFE"
    required property QtObject service
    property alias host: host
    DialogHost { id: host; service: root.service }
}
)";

QCoro::Task<void> answerInto(QmlDialogService* service, CommonDialogRequest request, std::optional<QString>* answer,
                             bool* closed) {
    const std::optional<QVariant> value = co_await service->showCommonDialog(std::move(request));
    if (value && value->isValid()) {
        *answer = value->toString();
    }
    *closed = true;
}

class SessionLimitDialogTest : public testing::Test {
protected:
    void open() {
        sharedWidgetsRig();
        engine.addImportPath(QStringLiteral("qrc:/"));
        component.setData(NOTICE_WINDOW, QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/NoticeWindow.qml")));
        window.reset(component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        quickWindow = qobject_cast<QQuickWindow*>(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(quickWindow));
    }
    QQuickItem* part(const char* name) { return findNamedItem(quickWindow->contentItem(), QString::fromLatin1(name)); }
    QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }
    // Saves the window where VEMRA_KIT_SHOTS points, for a look.
    void shoot(const char* name) {
        const QImage shot = quickWindow->grabWindow();
        if (const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !path.isEmpty()) {
            shot.save(path + u'/' + QString::fromLatin1(name));
        }
    }

    QmlDialogService service;
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> window;
    QQuickWindow* quickWindow = nullptr;
};

TEST_F(SessionLimitDialogTest, OffersReconnectAndUpgradeOnlyWithUpsell) {
    VEMRA_RUN_ON_XCB();
    open();
    const struct {
        bool upsell;
        const char* press;
        std::optional<QString> answer;
        const char* shot;
    } cases[] = {
        {true, "sessionLimitReconnect", QStringLiteral("reconnect"), "session-limit-notice-upsell.png"},
        {true, "sessionLimitUpgrade", QStringLiteral("upgrade"), nullptr},
        {false, "sessionLimitClose", std::nullopt, "session-limit-notice.png"},
    };
    for (const auto& c : cases) {
        std::optional<QString> answer;
        bool closed = false;
        answerInto(&service, SessionLimitNoticeDialog::request(1800, c.upsell), &answer, &closed);
        QQuickItem* message = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (message = part("sessionLimitMessage")) && message->isVisible(); }));
        EXPECT_EQ(message->property("text").toString(),
                  QStringLiteral("Your free session of 30 min has ended. Reconnect to start a new one."));
        EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem* upgrade = part("sessionLimitUpgrade");
        ASSERT_TRUE(upgrade);
        EXPECT_EQ(upgrade->isVisible(), c.upsell);
        // Pressed once its opening transition is over.
        QObject* dialog = window->property("host").value<QObject*>()->property("commonDialog").value<QObject*>();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
        if (c.shot) {
            shoot(c.shot);
        }
        QQuickItem* button = part(c.press);
        ASSERT_TRUE(button);
        QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre(button));
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_EQ(answer, c.answer) << c.press;
        EXPECT_EQ(SessionLimitNoticeDialog::choiceOf(answer ? std::optional<QVariant>(*answer) : std::nullopt),
                  c.answer == QStringLiteral("reconnect") ? SessionLimitNoticeDialog::Choice::reconnect
                  : c.answer == QStringLiteral("upgrade") ? SessionLimitNoticeDialog::Choice::upgrade
                                                          : SessionLimitNoticeDialog::Choice::close);
        waitUntil([&] { return !part("sessionLimitMessage"); }, std::chrono::milliseconds{500});
    }
}

TEST(SessionLimitCopy, WarnsInWholeMinutesRoundedUp) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {{0, "Your free session ends in 1 min"}, {60'000, "Your free session ends in 1 min"},
                 {60'001, "Your free session ends in 2 min"}, {300'000, "Your free session ends in 5 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(SessionLimitCopy::warning(Millis{c.ms}), QString::fromLatin1(c.text));
    }
}

}  // namespace session_limit_dialog_test
