// The desktop shell's QML widgets and the screen kit under Qt Quick Test (tests in qml/), on
// the xcb platform.

#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/enum_names.h"
#include "widgets/message_bar_queue.h"
#include "widgets/qml_dialog_service.h"
#include "theme/common_theme.h"
#include "models/view_settings.h"
#include "providers/app_cells.h"
#include "providers/state/state_inputs.h"
#include "support/recording_log_sink.h"
#include "support/widgets_qml_rig.h"
#include "support/xcb_child.h"

namespace {

// Every Qt message of the run, kept as well as shown, so a test can tell what was logged.
RecordingLogSink* capturedLog = nullptr;
QtMessageHandler shownLog = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (capturedLog) {
        capturedLog->log(text, type == QtDebugMsg || type == QtInfoMsg ? LogLevel::info : LogLevel::warning);
    }
    if (shownLog) {
        shownLog(type, context, text);
    }
}

// What the QML tests read of the fakes behind the widgets and drive of their clock and state
// ("Vemra.Test" ShellProbe).
class ShellProbe : public QObject {
    Q_OBJECT
    // Another scheme than the Theme singleton's, for a subtree: the dark baseline.
    Q_PROPERTY(Theme* darkRoles READ darkRoles CONSTANT)

public:
    ShellProbe(WidgetsQmlRig& rig, RecordingLogSink& log) : _rig(rig), _log(log) {
        _dark.apply(std::make_shared<CommonTheme>(ColorScheme::baseline(Brightness::dark), 1.0), 0);
    }

    Theme* darkRoles() { return &_dark; }

    Q_INVOKABLE int count(const QString& call) const { return _rig.actions.count(call); }
    Q_INVOKABLE bool backBlocked() const { return _rig.actions.backBlocked; }
    Q_INVOKABLE void setMobile(bool mobile) { _rig.actions.mobile = mobile; }
    Q_INVOKABLE bool alwaysOnTop() const { return _rig.windows.native.alwaysOnTop.value_or(false); }
    Q_INVOKABLE bool maximized() const { return _rig.windows.native.maximized.value_or(false); }
    Q_INVOKABLE QStringList windowCalls() const { return _rig.windows.native.calls; }

    // The theme at text scale `scale` (the user's), light baseline colours.
    Q_INVOKABLE void setTextScale(double scale) {
        ThemeProps settings;
        settings.textScale = TextScale{true, scale};
        _rig.themeManager.build(settings, ColorScheme::baseline(Brightness::light));
    }
    // Opens a route through the service as C++ code would; its value lands in lastValue.
    Q_INVOKABLE void showOptions(const QString& title, const QStringList& texts, int current) {
        QVariantList options;
        for (int i = 0; i < texts.size(); ++i) {
            options.append(i == 0 ? QVariant() : QVariant(texts.at(i)));
        }
        QCoro::connect(_rig.dialogs.showOptions({title, options, texts, current >= 0 ? options.value(current) : QVariant()}), this,
                       [this](const OptionsResult& result) {
                           _lastValue = result.chosen ? QVariant(result.value.value_or(QStringLiteral("<none>"))) : QVariant(QStringLiteral("<dismissed>"));
                           emit lastValueChanged();
                       });
    }
    Q_PROPERTY(QVariant lastValue MEMBER _lastValue NOTIFY lastValueChanged)
    // Opens the page at `page` through showExtend with default props; its value lands in
    // lastValue ("<none>" for none).
    Q_INVOKABLE void showExtend(const QUrl& page, const QString& name) {
        ExtendRequest request;
        request.content = page;
        request.name = name;
        QCoro::connect(_rig.dialogs.showExtend(request), this, [this](const std::optional<QVariant>& value) {
            _lastValue = value ? *value : QVariant(QStringLiteral("<none>"));
            emit lastValueChanged();
        });
    }
    // Opens the page at `page` through showSheet; its value lands in lastValue.
    Q_INVOKABLE void showSheet(const QUrl& page, bool scrollControlled) {
        SheetRequest request;
        request.content = page;
        request.name = QStringLiteral("sheet");
        request.scrollControlled = scrollControlled;
        QCoro::connect(_rig.dialogs.showSheet(request), this, [this](const std::optional<QVariant>& value) {
            _lastValue = value ? *value : QVariant(QStringLiteral("<none>"));
            emit lastValueChanged();
        });
    }
    Q_INVOKABLE void showMessageBar(const QString& text, int ms, const QColor& color, double radius) {
        MessageBar bar{text, {}, {}, {}};
        if (ms > 0) {
            bar.duration = std::chrono::milliseconds(ms);
        }
        if (color.isValid()) {
            bar.color = color;
        }
        if (radius >= 0) {
            bar.radius = radius;
        }
        _rig.messageBars.show(bar);
    }
    // The desktop's accent colour as the global state hands it to the colour schemes.
    Q_INVOKABLE void setSystemAccent(const QColor& accent) {
        _rig.state.notifier(platformColorSeedsProvider).setValue(PlatformColorSeeds{std::nullopt, accent.rgba()});
    }
    Q_INVOKABLE void advance(int milliseconds) { _rig.clock.advance(std::chrono::milliseconds(milliseconds)); }
    Q_INVOKABLE int heavyImpacts() const { return _rig.haptics.heavyImpacts; }
    Q_INVOKABLE QString secretCode() const { return QString::fromLatin1(WidgetsQmlRig::SECRET_CODE); }
    Q_INVOKABLE void setLoading(const QString& tag, bool on) {
        auto& flag = _rig.state.notifier(loadingProvider(*enumFromName<LoadingTag>(tag.toStdString())));
        on ? flag.start() : flag.stop();
    }
    // Loads a language of the fixture catalogues into the kit's texts ("ru", "en").
    Q_INVOKABLE void loadLanguage(const QString& tag) { _rig.texts.load(tag); }
    // Where a test saves a picture of what it drew: the folder in VEMRA_KIT_SHOTS, none when unset.
    Q_INVOKABLE QString shotPath(const QString& name) const {
        const QString folder = qEnvironmentVariable("VEMRA_KIT_SHOTS");
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".png");
    }
    // Every line logged since the last reset.
    Q_INVOKABLE QString logged() const { return _log.lines.join(QLatin1Char('\n')); }

    Q_INVOKABLE void reset() {
        _rig.actions.calls.clear();
        _rig.actions.backBlocked = false;
        _rig.actions.mobile = false;
        _rig.windows.native.calls.clear();
        _rig.windows.native.alwaysOnTop = false;
        _rig.windows.native.maximized = false;
        _rig.haptics.heavyImpacts = 0;
        _log.lines.clear();
        _lastValue = QVariant();
        setTextScale(1.0);
        loadLanguage(QStringLiteral("en"));
    }

signals:
    void lastValueChanged();

private:
    QVariant _lastValue;
    WidgetsQmlRig& _rig;
    RecordingLogSink& _log;
    Theme _dark;
};

class QuickSetup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

TEST(QuickWidgets, QmlTestsPass) {
    VEMRA_RUN_ON_XCB(XcbGraphics::openGl);  // the kit's pictures include its shader effects
    WidgetsQmlRig& rig = sharedWidgetsRig();
    RecordingLogSink log;
    ShellProbe probe(rig, log);
    qmlRegisterSingletonInstance("Vemra.Test", 1, 0, "ShellProbe", &probe);
    capturedLog = &log;
    shownLog = qInstallMessageHandler(captureMessage);

    std::vector<QByteArray> arguments{"widgets_tests", "-input", VEMRA_QML_TESTS_DIR};
    // VEMRA_QML_TEST_FUNCTIONS: run only these test functions ("Case::test_name", space apart).
    for (const QByteArray& function : qgetenv("VEMRA_QML_TEST_FUNCTIONS").split(' ')) {
        if (!function.isEmpty()) {
            arguments.push_back(function);
        }
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    QuickSetup setup;

    const int failures = quick_test_main_with_setup(static_cast<int>(arguments.size()), argv.data(), "widgets",
                                                    VEMRA_QML_TESTS_DIR, &setup);

    qInstallMessageHandler(shownLog);
    capturedLog = nullptr;
    EXPECT_EQ(failures, 0);
}

}  // namespace

#include "quick_widgets_test.moc"
