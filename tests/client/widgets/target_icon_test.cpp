// CommonTargetIcon: what a reference draws, and its images fetched over HTTPS from the test
// back end through the kit's network managers.

#include <QtCore/QBuffer>
#include <QtNetwork/QTcpServer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

#include "support/harness.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"
#include "support/widgets_qml_rig.h"
#include "support/xcb_child.h"
#include "widgets/kit_network_access.h"
#include "widgets/target_icon.h"

namespace {

// One flat colour survives scaling to the icon's size, and PNG is lossless, so the centre pixel
// can later be compared for equality. The buffer writes straight into the byte array and has to be
// opened before the image is saved to it.
QByteArray solidPng(const QColor& color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString dataReference(const QByteArray& png) { return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()); }

// A scheme alone does not decide the kind: a data reference counts as an inline image only if its
// bytes decode to a picture, so valid base64 of plain text falls back, as does an empty payload.
// Of the addresses, the https one goes to the network, while plain http and a relative name fall
// back.
TEST(TargetIconRules, KindOfReference) {
    using TargetIconRules::Kind;
    const struct {
        QString reference;
        Kind kind;
    } cases[] = {
        {dataReference(solidPng(Qt::red)), Kind::inlineImage},
        {QStringLiteral("data:image/png;base64,bm90IGFuIGltYWdl"), Kind::fallback},  // "not an image"
        {QStringLiteral("data:image/png;base64,"), Kind::fallback},
        {QStringLiteral("https://127.0.0.1:8443/icon.png"), Kind::network},
        {QStringLiteral("http://127.0.0.1/icon.png"), Kind::fallback},
        {QStringLiteral("icon.png"), Kind::fallback},
        {QString(), Kind::fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TargetIconRules::kind(c.reference), c.kind) << c.reference.left(60).toStdString();
    }
}

// The word after "model:" is a placeholder that showIcons replaces with an array literal before
// the text is compiled, so it may appear nowhere else in here. Six icons end at 4 + 6 * 32 + 5 *
// 12 = 256, inside the window's width of 300; one beyond the edge could not be sampled from the
// grab.
constexpr auto ICONS = R"(
import QtQuick
import Vemra.Widgets
Window {
    width: 300
    height: 60
    visible: true
    color: "white"
    property alias row: row
    Row {
        id: row
        x: 4
        y: 4
        spacing: 12
        Repeater {
            model: sources
            CommonTargetIcon { size: 32; source: modelData }
        }
    }
}
)";

// The engine is declared first so that it is destroyed last, after the window and the items that
// run in it. The icon pointers own nothing and are valid only as long as the window.
struct IconWindow {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QList<QQuickItem*> icons;
};

// Shows one icon per source in a window of an engine whose managers trust `trusted`.
std::unique_ptr<IconWindow> showIcons(const QStringList& sources, QList<QSslCertificate> trusted) {
    auto shown = std::make_unique<IconWindow>();
    shown->engine.addImportPath(QStringLiteral("qrc:/"));
    // The factory has to be in place before the engine makes its first network manager, or images
    // would load through one that lacks the given certificates.
    shown->engine.setNetworkAccessManagerFactory(
        new KitNetworkAccess([](const QUrl&) { return QStringLiteral("DIRECT"); }, std::move(trusted)));
    QQmlComponent component(&shown->engine);
    // Sources a and b become ["a", "b"], and an empty source becomes "", which still gets its own
    // icon. The strings go in unescaped, so a source must hold no quote or backslash; base64 and
    // the addresses used here have none.
    component.setData(QByteArray(ICONS).replace("sources", QStringLiteral("[\"%1\"]").arg(sources.join(QStringLiteral("\", \""))).toUtf8()),
                      QUrl());
    shown->window.reset(qobject_cast<QQuickWindow*>(component.create()));
    // The cast gives null both when creation failed and when the root is no window. The failure is
    // recorded here and the icon list stays empty, so the caller's check of its size stops the
    // test before an index is used.
    if (!shown->window) {
        ADD_FAILURE() << component.errorString().toStdString();
        return shown;
    }
    auto* row = shown->window->property("row").value<QQuickItem*>();
    for (QQuickItem* child : row->childItems()) {
        // The Repeater is itself a child of the row. Only children with a "kind" property are
        // kept, so that position i in the list matches source i.
        if (child->property("kind").isValid()) {
            shown->icons.append(child);
        }
    }
    return shown;
}

QColor centreOf(const QImage& image, const QQuickItem* icon) {
    // Scene coordinates are logical, while the grab is in device pixels. The first icon's centre
    // is 4 + 16 = 20 on both axes, which is pixel 40 at a ratio of 2.
    const QPointF centre = icon->mapToScene(QPointF(icon->width() / 2, icon->height() / 2));
    return image.pixelColor((centre * image.devicePixelRatio()).toPoint());
}

TEST(CommonTargetIcon, DrawsInlineAndNetworkImagesOrTheDefaultIcon) {
    VEMRA_RUN_ON_XCB();
    sharedWidgetsRig();
    TestBackend backend(TestBackend::https({QStringLiteral("127.0.0.1")}));
    backend.files().setResponse("/icon.png", {.headers = {{"Content-Type", "image/png"}}, .body = solidPng(Qt::red)});
    const QString remote = backend.url("/icon.png").toString();
    quint16 closedPort = 0;
    {
        // Listening without a port number takes a free one, and the server closes at the end of
        // this block. That leaves a port number that was just valid but that this test no longer
        // serves, so the fetch from it fails.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    const QString unreachable = QStringLiteral("https://127.0.0.1:%1/icon.png").arg(closedPort);

    // The checks below go by position: 0 is inline, 1 and 2 share one address, 3 has the closed
    // port, 4 is empty and 5 is a relative name.
    auto shown = showIcons({dataReference(solidPng(Qt::blue)), remote, remote, unreachable, QString(), QStringLiteral("icon.png")},
                           {TestCa::instance().caCertificate()});
    ASSERT_EQ(shown->icons.size(), 6);
    const auto fallback = [&](int i) { return shown->icons.at(i)->property("fallback").toBool(); };
    const auto remoteStatus = [&](int i) {
        return shown->icons.at(i)->findChild<QQuickItem*>(QStringLiteral("remoteImage"))->property("status").toInt();
    };
    // The value of Image.Ready in Qt Quick, which arrives as a plain int through property().
    constexpr int READY = 1;
    // Two TLS handshakes under the sanitizers: generous on a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return remoteStatus(1) == READY && remoteStatus(2) == READY && fallback(3); }, std::chrono::seconds(30)));
    for (QQuickItem* icon : shown->icons) {
        EXPECT_EQ(icon->width(), 32);
    }
    EXPECT_EQ(backend.files().requests().size(), 1);  // two icons, one address: one request
    EXPECT_FALSE(fallback(0));
    EXPECT_TRUE(fallback(4));
    EXPECT_TRUE(fallback(5));

    const QImage image = shown->window->grabWindow();
    if (const QString folder = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !folder.isEmpty()) {
        image.save(folder + QStringLiteral("/target_icons.png"));
    }
    EXPECT_EQ(centreOf(image, shown->icons.at(0)), QColor(Qt::blue));
    EXPECT_EQ(centreOf(image, shown->icons.at(1)), QColor(Qt::red));
    EXPECT_EQ(centreOf(image, shown->icons.at(2)), QColor(Qt::red));

    // A manager without the test CA refuses the certificate: the default icon.
    backend.files().setResponse("/untrusted.png", {.headers = {{"Content-Type", "image/png"}}, .body = solidPng(Qt::red)});
    // The path is a new one, so a picture already loaded from the first address cannot stand in
    // for this fetch. Only the trust list differs otherwise: it is empty here.
    auto untrusted = showIcons({backend.url("/untrusted.png").toString()}, {});
    ASSERT_EQ(untrusted->icons.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return untrusted->icons.at(0)->property("fallback").toBool(); }));
}

}  // namespace
