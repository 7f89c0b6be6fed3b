#pragma once

#include "platform/elevation.h"

class ProcessRunner;

// Elevation through polkit's pkexec, started detached: the user confirms in the desktop's
// authentication dialog while the client goes on. The code is pkexec's process id, 0 when it
// could not be started.
class PkexecElevation final : public Elevation {
public:
    explicit PkexecElevation(ProcessRunner& runner);

    ElevatedStart start(const QString& program, const QStringList& arguments) override;

private:
    ProcessRunner& _runner;
};
