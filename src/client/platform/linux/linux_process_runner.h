#pragma once

#include "platform/process_runner.h"

// QProcess for running and starting programs; /proc for finding the processes of an
// executable file.
class LinuxProcessRunner final : public ProcessRunner {
public:
    // `procRoot` is the process file system to scan; tests never change it.
    explicit LinuxProcessRunner(QString procRoot = QStringLiteral("/proc"));

    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override;
    qint64 startDetached(const QString& program, const QStringList& arguments) override;
    QCoro::Task<int> killByExecutable(QString executablePath) override;

private:
    QString _procRoot;
};
