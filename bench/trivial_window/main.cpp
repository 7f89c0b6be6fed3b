// A trivial Qt Quick Controls window in the Material style: the yardstick that bench/first_frame
// times the client's first frame and idle memory against.
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuickControls2/QQuickStyle>

namespace {

// One window with a label and a button, the size of the client's main window.
constexpr auto WINDOW_QML = R"(
import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    width: 1000
    height: 700
    visible: true
    title: "Trivial window"
    Material.theme: Material.Light

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label { text: "A trivial window" }
        Button { text: "Button" }
    }
}
)";

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.loadData(QByteArray(WINDOW_QML));
    return QGuiApplication::exec();
}
