#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

// The helper service as the system's service manager sees it.
enum class ServiceState {
    notInstalled,  // the manager does not know the service, or the query said so
    installed,     // known, but not reported running
    running,       // reported running
};

// A program and its arguments, to be started elevated.
struct ElevatedCommand {
    QString program;
    QStringList arguments;
};

// The service manager's view of the privileged helper service VemraClientHelperService.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // Asks the service manager for the service's state and resumes with it. Throws
    // PlatformError only when the query program cannot be started; any answer of the manager,
    // a refusal included, is a state.
    virtual QCoro::Task<ServiceState> query() = 0;

    // The command that, run elevated, installs the helper service for automatic start and
    // starts it; with `replaceExisting` it first stops and removes the installed one. Pure:
    // nothing is run here.
    virtual ElevatedCommand installCommand(bool replaceExisting) const = 0;
};
