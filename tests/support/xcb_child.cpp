#include "support/xcb_child.h"

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

namespace {

// Marks the child, so it runs the test instead of starting another child.
constexpr auto CHILD_VARIABLE = "VEMRA_XCB_CHILD";
// A child that takes longer has hung: the case's own limit less the parent's share, or at least
// a minute and a half.
constexpr int CHILD_MIN_DEADLINE_MS = 90'000;
constexpr int PARENT_SHARE_MS = 30'000;
// The screen scripts/test gives Xvfb.
constexpr auto SCREEN = "1280x800x24";
constexpr int SERVER_START_MS = 30'000;

int childDeadlineMs() {
    bool ok = false;
    const int caseSeconds = qEnvironmentVariableIntValue("VEMRA_CASE_TIMEOUT", &ok);
    return ok ? std::max(CHILD_MIN_DEADLINE_MS, caseSeconds * 1000 - PARENT_SHARE_MS) : CHILD_MIN_DEADLINE_MS;
}

// An Xvfb of the child's own: focus, the pointer and key grabs belong to a server, and window
// cases running side by side on one server took them from each other.
class OwnXServer {
public:
    OwnXServer() {
        _server.setStandardErrorFile(QProcess::nullDevice());
        // The server writes its display number to the descriptor named, here its output.
        _server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QString::fromLatin1(SCREEN), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
        QElapsedTimer waited;
        waited.start();
        while (!_server.canReadLine() && _server.state() != QProcess::NotRunning && waited.elapsed() < SERVER_START_MS) {
            _server.waitForReadyRead(SERVER_START_MS - static_cast<int>(waited.elapsed()));
        }
        const QByteArray number = _server.readLine().trimmed();
        if (!number.isEmpty()) {
            _display = QLatin1Char(':') + QString::fromLatin1(number);
        }
    }
    ~OwnXServer() {
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished();
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Empty when the server did not start.
    const QString& display() const { return _display; }

private:
    QProcess _server;
    QString _display;
};

}  // namespace

XcbOutcome rerunOnXcb(XcbGraphics graphics) {
    if (qEnvironmentVariableIsSet(CHILD_VARIABLE)) {
        return {XcbRun::inChild, {}};
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return {XcbRun::noDisplay, {}};
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
    const OwnXServer server;
    if (server.display().isEmpty()) {
        return {XcbRun::failed, QStringLiteral("Xvfb did not start")};
    }
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    // The server asks for no cookie, and the outer display's one does not apply to it.
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), QStringLiteral("1"));
    // The cases read what the window shows, not how a graphics card would draw it: Qt's software
    // scene graph draws the same items at a third of the processor time Mesa's emulated OpenGL
    // takes under Xvfb. Cases about shader effects, and pictures taken for review, keep OpenGL.
    if (graphics == XcbGraphics::software && !environment.contains(QStringLiteral("QT_QUICK_BACKEND")) &&
        environment.value(QStringLiteral("VEMRA_KIT_SHOTS")).isEmpty()) {
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    // Mesa's driver is unloaded before LeakSanitizer looks, leaving its allocations without
    // symbols to suppress by: the child checks everything but leaks, the parent checks leaks.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0") : sanitizer + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForFinished(childDeadlineMs())) {
        child.kill();
        child.waitForFinished();
        return {XcbRun::failed, QStringLiteral("the child did not finish\n") + QString::fromUtf8(child.readAll())};
    }
    const QString output = QString::fromUtf8(child.readAll());
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        output.contains(QStringLiteral("[  PASSED  ] 1 test"));
    return {passed ? XcbRun::passed : XcbRun::failed, output};
}
