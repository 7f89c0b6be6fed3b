// The core process side of CoreService: start through the helper service or as a child, shut
// down and destroy.
#include "core/core_service.h"

#include <QtCore/QFileInfo>

#include "common/async/with_timeout.h"
#include "system/helper_client.h"

namespace {

using namespace std::chrono_literals;

constexpr Micros CONNECT_LIMIT = 15s;  // a started core dials back at once; by then it never will
constexpr Micros END_LIMIT = 15s;      // a core that keeps its side open this long is not ending by itself

// The path the peer lookup reports for the core's processes (/proc/<pid>/exe is resolved).
std::string resolvedPath(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return (canonical.isEmpty() ? path : canonical).toStdString();
}

}  // namespace

qint64 CoreService::childPid() const { return _process ? _process->processId() : 0; }

QCoro::Task<QString> CoreService::preload() {
    QPointer<CoreService> self = this;
    co_await listenerPort();
    if (!self) {
        co_return QString();
    }
    co_await start();
    co_return QString();
}

QCoro::Task<void> CoreService::start() {
    QPointer<CoreService> self = this;
    if (_process) {
        co_await shutdown(false);
        if (!self) {
            co_return;
        }
    }
    const quint16 port = co_await listenerPort();
    if (!self) {
        co_return;
    }
    const QString portText = QString::number(port);

    bool helperRunning = false;
    if (_launch.helperRunning) {
        try {
            auto asking = _launch.helperRunning();
            helperRunning = co_await std::move(asking);
        } catch (const std::exception& error) {
            if (self) {
                log(LogLevel::info, QStringLiteral("helper service status unknown, starting the core directly: ") +
                                        QString::fromUtf8(error.what()));
            }
        }
        if (!self) {
            co_return;
        }
    }
    if (helperRunning) {
        // The helper's core is not our child: let its connection in by its executable.
        _peers.setHelperCorePath(QString::fromStdString(resolvedPath(_launch.corePath)));
        auto asking = _helper.startCoreByHelper(portText);
        const bool accepted = co_await std::move(asking);
        if (!self || accepted) {
            co_return;
        }
    }
    // A core the helper may still start late must not take the child's place.
    _peers.setHelperCorePath(QString());
    auto starting = startChild(portText);
    co_await std::move(starting);
}

QCoro::Task<void> CoreService::startChild(QString port) {
    QPointer<CoreService> self = this;
    auto process = std::make_unique<QProcess>();
    QProcess* raw = process.get();
    raw->setProgram(_launch.corePath);
    raw->setArguments({port});
    raw->setStandardOutputFile(QProcess::nullDevice());
    _childErrorDecoder = QStringDecoder(QStringDecoder::Utf8);
    connect(raw, &QProcess::readyReadStandardError, this, &CoreService::logChildOutput);

    _launched = SharedResult<QString>{};
    SharedResult<QString> launched = _launched;
    connect(raw, &QProcess::started, this, [launched]() mutable { launched.complete(QString()); });
    connect(raw, &QProcess::errorOccurred, this, [launched, raw](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart) {
            launched.complete(raw->errorString());
        }
    });
    raw->start();
    // Registered before the loop turns, so the core's connection is never refused as a stranger.
    const qint64 pid = raw->processId();
    if (pid > 0) {
        _peers.registerChild(pid);
        connect(raw, &QProcess::finished, this, [this, pid] { _peers.forgetChild(pid); });
    }
    _process = std::move(process);

    const QString failure = co_await launched;
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        killChild();
        throw CoreStartError("the core could not be started: " + failure.toStdString());
    }
    auto connecting = waitForConnection(CONNECT_LIMIT);
    const bool connected = co_await std::move(connecting);
    if (!self) {
        co_return;
    }
    if (!connected) {
        log(LogLevel::warning, QStringLiteral("the core did not connect within 15 s"));
        throw CoreStartError("the core did not connect within 15 s");
    }
}

void CoreService::logChildOutput() {
    if (!_process) {
        return;
    }
    const QString text = _childErrorDecoder.decode(_process->readAllStandardError());
    if (!text.isEmpty()) {
        log(LogLevel::warning, text);
    }
}

void CoreService::killChild() {
    if (!_process) {
        return;
    }
    // Released, not deleted: this may run inside one of the process's own signals.
    QProcess* process = _process.release();
    const qint64 pid = process->processId();
    process->disconnect(this);
    if (pid > 0) {
        _peers.forgetChild(pid);
    }
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // A service that goes before the killed child has ended takes it along; its destructor then
    // waits for the end, which can no longer reach the service.
    process->setParent(this);
    process->kill();
}

QCoro::Task<bool> CoreService::shutdown(bool wait) {
    QPointer<CoreService> self = this;
    if (!_connection.isCompleted() && !_process) {
        co_return false;
    }
    renewConnectionEnded();
    auto ended = _connectionEnded;
    if (attachedConnectionEnded()) {
        ended.complete(true);  // the core's side is already gone: nothing left to wait for
    }
    tearDown();
    completeWaitingReplies();
    auto stopping = _helper.stopCoreByHelper();
    co_await std::move(stopping);
    if (!self) {
        co_return true;
    }
    killChild();
    if (!wait) {
        co_return true;
    }
    auto ending = [](SharedResult<bool> result) -> QCoro::Task<bool> { co_return co_await result; }(ended);
    auto bounded = withTimeout(_clock, std::move(ending), END_LIMIT, [] { return false; });
    const bool endedInTime = co_await std::move(bounded);
    if (!endedInTime && self) {
        log(LogLevel::warning, QStringLiteral("core shutdown: the connection did not end within 15 s"));
    }
    co_return true;
}

QCoro::Task<bool> CoreService::destroy() {
    QPointer<CoreService> self = this;
    co_await listenerPort();
    if (!self) {
        co_return true;
    }
    auto stopping = shutdown(false);
    co_await std::move(stopping);
    if (self) {
        closeListener();
    }
    co_return true;
}
