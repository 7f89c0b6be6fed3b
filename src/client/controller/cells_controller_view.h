#pragma once

#include "common/controller_view.h"
#include "providers/container.h"

class LogsControllerExt;

// The ControllerView over the state cells: the mixed port of the core patch
// (patchClashConfigProvider), the running state of the start cell (isStartProvider) and the log
// operation of the controller, which appends the client's own lines to the logs cell in place
// without telling its watchers. Attach is set by the controller.
class CellsControllerView final : public ControllerView {
    Q_OBJECT

public:
    CellsControllerView(ProviderContainer& cells, LogsControllerExt& logs, QObject* parent = nullptr);

    bool isAttach() const override { return _attached; }
    bool isStart() const override;
    int mixedPort() const override;
    void addLog(const Log& entry) override;
    void appendLogs(const QList<Log>& entries) override;

    void setAttached(bool attached);

private:
    ProviderContainer& _cells;
    LogsControllerExt& _logs;
    bool _attached = false;
    Subscription _patch;
    Subscription _start;
};
