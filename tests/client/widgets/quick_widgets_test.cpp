// The desktop shell's QML widgets under Qt Quick Test (tests in qml/), on the xcb platform.

#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <vector>

#include "theme/theme.h"
#include "shell/theme_manager.h"
#include "platform/fake/fake_text_scale.h"
#include "support/fake_window_rig.h"
#include "support/xcb_child.h"
#include "widgets/back_block.h"
#include "widgets/keyboard_keys.h"
#include "widgets/route_chooser.h"
#include "widgets/base_scroll_behavior.h"
#include "widgets/widgets_qml.h"
#include "widgets/window_control.h"

namespace {

// What the QML tests read of the fakes behind the widgets ("Vemra.Test" ShellProbe).
class ShellProbe : public QObject {
    Q_OBJECT

public:
    ShellProbe(RecordingShellActions& actions, FakeNativeWindow& window) : _actions(actions), _window(window) {}

    Q_INVOKABLE int count(const QString& call) const { return _actions.count(call); }
    Q_INVOKABLE bool backBlocked() const { return _actions.backBlocked; }
    Q_INVOKABLE void setMobile(bool mobile) { _actions.mobile = mobile; }
    Q_INVOKABLE bool alwaysOnTop() const { return _window.alwaysOnTop.value_or(false); }
    Q_INVOKABLE bool maximized() const { return _window.maximized.value_or(false); }
    Q_INVOKABLE QStringList windowCalls() const { return _window.calls; }
    Q_INVOKABLE void reset() {
        _actions.calls.clear();
        _actions.backBlocked = false;
        _actions.mobile = false;
        _window.calls.clear();
        _window.alwaysOnTop = false;
        _window.maximized = false;
    }

private:
    RecordingShellActions& _actions;
    FakeNativeWindow& _window;
};

class QuickSetup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

TEST(QuickWidgets, QmlTestsPass) {
    VEMRA_RUN_ON_XCB();
    FakeWindowRig rig;
    RecordingShellActions actions;
    WindowControl windowControl(rig.window, actions);
    BackBlock backBlock(actions);
    RouteChooser routeChooser(actions);
    BaseScrollBehavior baseScrollBehavior;
    KeyboardKeys keyboardKeys;
    Theme theme;
    FakeTextScale textScale;
    ThemeManager themeManager(textScale, theme, actions);
    registerWidgetsQml({windowControl, backBlock, routeChooser, baseScrollBehavior, keyboardKeys, theme, themeManager});
    ShellProbe probe(actions, rig.native);
    qmlRegisterSingletonInstance("Vemra.Test", 1, 0, "ShellProbe", &probe);

    std::vector<QByteArray> arguments{"widgets_tests", "-input", VEMRA_QML_TESTS_DIR};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    QuickSetup setup;

    const int failures = quick_test_main_with_setup(static_cast<int>(arguments.size()), argv.data(), "widgets",
                                                    VEMRA_QML_TESTS_DIR, &setup);

    EXPECT_EQ(failures, 0);
}

}  // namespace

#include "quick_widgets_test.moc"
