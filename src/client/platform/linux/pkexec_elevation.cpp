/*
 * Runs a program as root by making it the first argument of pkexec, which the process runner
 * starts detached.
 */
#include "platform/linux/pkexec_elevation.h"

#include "platform/platform_error.h"
#include "platform/process_runner.h"

namespace {
constexpr auto PKEXEC = "pkexec";  // polkit's tool for running one program as root
}

PkexecElevation::PkexecElevation(ProcessRunner& runner) : _runner(runner) {}

ElevatedStart PkexecElevation::start(const QString& program, const QStringList& arguments) {
    try {
        // Success means only that pkexec started; whether the user then confirms or declines is
        // not known here.
        const qint64 pid = _runner.startDetached(QString::fromLatin1(PKEXEC), QStringList{program} + arguments);
        return {true, pid};
    } catch (const PlatformError&) {
        return {false, 0};
    }
}
