#pragma once

#include <QtCore/QObject>

#include "connect/connect_flow.h"

// What the tray reads of the connect flow, the line hint and probe confirmation. The tone and
// phase vocabularies and their rule belong to the connect flow; the flow, the global state and
// node selection implement TrayStatusSource.

// The home screen's status tone, in this order.
enum class HomeStatusTone { off, connecting, verifying, connected, warning, failed };

// off when not running; connecting while the core is not connected; connected when probe
// confirmation is off; warning when the line hint overrides the status line; connected for the
// phases connected and idle, verifying for checking, warning for degraded, failed for failed.
HomeStatusTone homeStatusTone(bool coreConnected, bool lineHintOverrides, bool probeConfirm, ConnectFlowPhase phase,
                              bool running);

class TrayStatusSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Probe confirmation is active for this installation.
    virtual bool probeConfirmActive() const = 0;
    // The current line hint overrides the home status line.
    virtual bool lineHintOverridesStatus() const = 0;
    virtual ConnectFlowPhase connectFlowPhase() const = 0;
    // An automatic node switch is in progress.
    virtual bool switchingNode() const = 0;

signals:
    void connectFlowChanged();
    void lineHintChanged();
    // The probe-confirmation configuration changed (its change counter moved).
    void probeConfirmChanged();
};
