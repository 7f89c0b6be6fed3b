#pragma once

#include "common/controller_view.h"
#include "providers/container.h"

// The ControllerView over the state cells: the mixed port of the core patch
// (patchClashConfigProvider) and the logs cell, to which the client's own lines are appended in
// place without telling its watchers. Attach and start are set by the controller until the
// derived start cell takes them over.
class CellsControllerView final : public ControllerView {
    Q_OBJECT

public:
    explicit CellsControllerView(ProviderContainer& cells, QObject* parent = nullptr);

    bool isAttach() const override { return _attached; }
    bool isStart() const override { return _started; }
    int mixedPort() const override;
    void addLog(const Log& entry) override;
    void appendLogs(const QList<Log>& entries) override;

    void setAttached(bool attached);
    void setStarted(bool started);

private:
    ProviderContainer& _cells;
    bool _attached = false;
    bool _started = false;
    Subscription _patch;
};
