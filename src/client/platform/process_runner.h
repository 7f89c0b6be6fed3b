#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

// What a program left behind when it ended.
struct ProcessOutcome {
    int exitCode = 0;  // -1 when it crashed
    QByteArray output;
    QByteArray errorOutput;
};

// Runs the helper programs of the client: service queries, the elevation tool, the crash guard,
// the clean-up of a leftover core.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts `program` with `arguments` and resumes once it has ended, with its exit code and
    // both outputs. There is no time limit. Throws PlatformError when the program cannot be
    // started (missing, not executable).
    virtual QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) = 0;

    // Starts `program` detached and returns its process id as soon as it runs: it is not waited
    // for, its output goes nowhere and it outlives the client. Throws PlatformError when it
    // cannot be started.
    virtual qint64 startDetached(const QString& program, const QStringList& arguments) = 0;

    // Ends at once every process of the current user whose executable file is
    // `executablePath` (never a match by name; the caller's own process is spared) and answers
    // how many it ended. Throws PlatformError when the process list cannot be read.
    virtual QCoro::Task<int> killByExecutable(QString executablePath) = 0;
};
