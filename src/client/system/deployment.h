#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The outside world's addresses that the client itself contacts: run-time values handed out by
// the AppContext (a loopback deployment in tests); they join this record as later parts need
// them. The build-time defaults of records are DeploymentDefaults (models/).
struct Deployment {
    // The privileged helper service's port on 127.0.0.1.
    quint16 helperPort = 48732;
    // SHA-256 of the delivered core executable, lowercase hexadecimal: the helper's ping must
    // answer exactly this. Empty until supplied, so no helper is trusted.
    QByteArray expectedCoreDigest;
    // The one IPv4 address of the DPI-trial peer: a local trial may only mark a proxy of this
    // server. Empty until supplied, so no trial is accepted.
    QString dpiTrialPeer;
};
