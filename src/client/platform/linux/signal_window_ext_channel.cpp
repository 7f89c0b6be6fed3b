/*
 * Carries SIGTERM out of signal context into the Qt event loop. The handler writes one byte to a
 * pipe, a notifier on the read end wakes the loop, and readSignal drains the pipe and emits the
 * method call. The log-out request needs no pipe, because Qt already delivers it as an ordinary
 * signal.
 */
#include "platform/linux/signal_window_ext_channel.h"

#include <QtCore/QSocketNotifier>
#include <QtGui/QGuiApplication>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The method the client answers with a quiet exit.
const QString SHOULD_TERMINATE = QStringLiteral("shouldTerminate");

// The self-pipe: the handler may only write a byte; the loop reads it.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous {};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

SignalWindowExtChannel::SignalWindowExtChannel(QObject* parent) : WindowExtChannel(parent) {
    // The pipe outlives the object, so a later instance reuses it. Both ends are non-blocking: a
    // full pipe cannot stall the handler, and the drain loop ends once the pipe is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    if (g_pipe[0] >= 0) {
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        _installed = ::sigaction(SIGTERM, &action, &g_previous) == 0;
        _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, &SignalWindowExtChannel::readSignal);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this] { emit methodCalled(SHOULD_TERMINATE); });
    }
}

SignalWindowExtChannel::~SignalWindowExtChannel() {
    if (_installed) {
        ::sigaction(SIGTERM, &g_previous, nullptr);
    }
}

void SignalWindowExtChannel::readSignal() {
    char buffer[64];
    bool any = false;
    // Several signals that arrive before this read are merged into one call.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        any = true;
    }
    if (any) {
        emit methodCalled(SHOULD_TERMINATE);
    }
}
