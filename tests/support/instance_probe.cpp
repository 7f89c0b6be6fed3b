// A client start as far as the single instance goes, for the tests of two processes: the real
// lock file and the real link channel, with a window and protocol registry that only print
// what is done to them.
//
//   vemra_instance_probe <lock file> <link socket> [link]
//
// Prints "register <scheme>" and "configured" as start-up does them, "primary" once it holds the
// lock, and "link: <address>" for each install-config link that reaches it. A second start
// prints none of these and ends with exit code 0.

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

#include <cstdio>
#include <cstdlib>

#include "common/async/detached.h"
#include "shell/link_manager.h"
#include "recording_log_sink.h"
#include "shell/protocol.h"
#include "shell/render.h"
#include "shell/single_instance_lock.h"
#include "common/throttler.h"
#include "shell/window.h"
#include "platform/fake/fake_frame_gate.h"
#include "platform/fake/fake_native_window.h"
#include "platform/linux/flock_instance_lock.h"
#include "platform/linux/local_deep_links.h"
#include "platform/url_protocols.h"

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class PrintingProtocols final : public UrlProtocolRegistry {
public:
    bool registerScheme(const QString& scheme, const QString&) override {
        say(QStringLiteral("register ") + scheme);
        return true;
    }
};

class PrintingWindow final : public NativeWindow {
public:
    void ensureInitialized() override {}
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions) override {
        say(QStringLiteral("configured"));
        co_return;
    }
    void setTitleBarHidden() override {}
    bool isTitleBarHidden() const override { return false; }
    void setMaximizable(bool) override {}
    void setResizable(bool) override {}
    void setPreventClose(bool) override {}
    void setMinimumSize(QSizeF) override {}
    void setMaximumSize(QSizeF) override {}
    std::optional<QRectF> bounds() const override { return std::nullopt; }
    void setPosition(QPointF) override {}
    void center() override {}
    void show() override {}
    void hide() override {}
    void focus() override {}
    void setSkipTaskbar(bool) override {}
    std::optional<bool> isVisible() const override { return false; }
    std::optional<bool> isMinimized() const override { return false; }
    std::optional<bool> isMaximized() const override { return false; }
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    std::optional<bool> isAlwaysOnTop() const override { return false; }
    void setAlwaysOnTop(bool) override {}
    void startDragging() override {}
    std::vector<DisplayInfo> displays() const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        say(QStringLiteral("usage: vemra_instance_probe <lock file> <link socket> [link]"));
        return 2;
    }

    SystemClock clock;
    Throttler throttler(clock);
    FakeFrameGate frames;
    SilentLogSink log;
    Render render(throttler, frames, log);
    FlockInstanceLock instanceLock;
    SingleInstanceLock lock(instanceLock, arguments[1]);
    PrintingProtocols protocols;
    Protocol protocol(protocols, QCoreApplication::applicationFilePath(), log);
    LocalDeepLinks links(arguments[2], linksFromArguments(arguments.mid(3), Protocol::schemes()));
    PrintingWindow native;
    Window window(native, lock, protocol, links, render, log, [] {
        std::fflush(nullptr);
        std::_Exit(0);
    });
    LinkManager linkManager(links, log);

    detached(window.init(WindowProps{}));
    detached(linkManager.initAppLinksListen([](const QString& address) { say(QStringLiteral("link: ") + address); }));
    say(QStringLiteral("primary"));
    return QCoreApplication::exec();
}
