#pragma once

#include <QtCore/QObject>

#include "connect/connect_flow.h"
#include "connect/connect_flow_rules.h"
#include "enum/line_hint.h"

// What the tray reads of the connect flow, the line hint and probe confirmation. The tone and
// phase vocabularies and their rule belong to the connect flow; the flow, the global state and
// node selection implement TrayStatusSource.

class TrayStatusSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Probe confirmation is active for this installation.
    virtual bool probeConfirmActive() const = 0;
    // The line-health hint of the connection in use; none when nothing is known against it.
    virtual std::optional<LineHint> lineHint() const = 0;
    virtual ConnectFlowPhase connectFlowPhase() const = 0;
    // An automatic node switch is in progress.
    virtual bool switchingNode() const = 0;

signals:
    void connectFlowChanged();
    void lineHintChanged();
    // The probe-confirmation configuration changed (its change counter moved).
    void probeConfirmChanged();
};
