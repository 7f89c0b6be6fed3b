// The status messages' QML layer under Qt Quick Test (tests in qml/), on the xcb platform.

#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/random.h"
#include "common/utils.h"
#include "shell/status_manager.h"
#include "support/recording_log_sink.h"
#include "support/widgets_qml_rig.h"
#include "support/xcb_child.h"

namespace {

// What the QML tests drive: a status manager on a manual clock ("Vemra.Test" StatusProbe).
class StatusProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* manager READ manager CONSTANT)

public:
    StatusProbe() : _utils(_clock, _random) { reset(); }

    QObject* manager() const { return _manager.get(); }
    Q_INVOKABLE void post(const QString& text) { _manager->message(text); }
    Q_INVOKABLE void postWithAction(const QString& text, const QString& label) {
        _manager->message(text, MessageActionState{label, Callback<void()>([this] { ++_actionRuns; })});
    }
    Q_INVOKABLE void advance(int milliseconds) { _clock.advance(std::chrono::milliseconds(milliseconds)); }
    Q_INVOKABLE int actionRuns() const { return _actionRuns; }
    Q_INVOKABLE int queued() const { return static_cast<int>(_manager->queued()); }
    // The application's layout direction, as the client's language sets it.
    Q_INVOKABLE void setRightToLeft(bool rightToLeft) {
        QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    }
    // Ends every message; the manager object stays the same.
    Q_INVOKABLE void clear() {
        while (!_manager->messages().empty()) {
            _manager->cancelMessage(_manager->messages().back().id);
        }
        _actionRuns = 0;
    }

private:
    void reset() { _manager = std::make_unique<StatusManager>(_clock, _utils, _log); }

    ManualClock _clock;
    SeededRandom _random{11};
    Utils _utils;
    RecordingLogSink _log;
    std::unique_ptr<StatusManager> _manager;
    int _actionRuns = 0;
};

class QuickSetup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

TEST(StatusLayer, QmlTestsPass) {
    VEMRA_RUN_ON_XCB();
    // The layer is drawn with the screen kit.
    WidgetsQmlRig widgets;
    widgets.registerQml();
    StatusProbe probe;
    qmlRegisterSingletonInstance("Vemra.Test", 1, 0, "StatusProbe", &probe);

    std::vector<QByteArray> arguments{"status_tests", "-input", VEMRA_STATUS_QML_TESTS_DIR};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    QuickSetup setup;

    const int failures = quick_test_main_with_setup(static_cast<int>(arguments.size()), argv.data(), "status",
                                                    VEMRA_STATUS_QML_TESTS_DIR, &setup);

    EXPECT_EQ(failures, 0);
}

}  // namespace

#include "status_layer_test.moc"
