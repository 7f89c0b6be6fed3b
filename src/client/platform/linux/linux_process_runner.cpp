#include "platform/linux/linux_process_runner.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <memory>

#include <qcoro/qcorosignal.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_error.h"

namespace {
QString startFailure(const QString& program, const QProcess& process) {
    return program + QStringLiteral(": ") + process.errorString();
}

// The executable behind a process, as the kernel names it; empty when it cannot be read
// (another user's process, a zombie, a process that just ended).
QString executableOf(const QString& procEntry) {
    return QFileInfo(procEntry + QStringLiteral("/exe")).symLinkTarget();
}

bool ownedByCurrentUser(const QString& procEntry) {
    struct stat info {};
    return ::stat(QFile::encodeName(procEntry).constData(), &info) == 0 && info.st_uid == ::geteuid();
}
}  // namespace

LinuxProcessRunner::LinuxProcessRunner(QString procRoot) : _procRoot(std::move(procRoot)) {}

QCoro::Task<ProcessOutcome> LinuxProcessRunner::run(QString program, QStringList arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    // Waits on the state itself rather than on the library's prebuilt process waits, whose
    // coroutines come from another compiler than a clang build's and crash when resumed by it.
    while (process->state() != QProcess::NotRunning) {
        co_await qCoro(process.get(), &QProcess::stateChanged);
    }
    if (process->error() == QProcess::FailedToStart) {
        throw PlatformError(startFailure(program, *process));
    }
    ProcessOutcome outcome;
    outcome.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    outcome.output = process->readAllStandardOutput();
    outcome.errorOutput = process->readAllStandardError();
    co_return outcome;
}

qint64 LinuxProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        throw PlatformError(startFailure(program, process));
    }
    return pid;
}

QCoro::Task<int> LinuxProcessRunner::killByExecutable(QString executablePath) {
    const QFileInfo target(executablePath);
    // The kernel reports the resolved path of the file the process was started from.
    const QString wanted = target.exists() ? target.canonicalFilePath() : QDir::cleanPath(target.absoluteFilePath());
    const QDir proc(_procRoot);
    if (!proc.exists()) {
        throw PlatformError(_procRoot + QStringLiteral(" cannot be read"));
    }
    const auto self = static_cast<qint64>(::getpid());
    int killed = 0;
    for (const auto& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (!numeric || pid == self) {
            continue;
        }
        const QString entry = proc.filePath(name);
        if (!ownedByCurrentUser(entry) || executableOf(entry) != wanted) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            ++killed;
        }
    }
    co_return killed;
}
