#pragma once

#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "enum/core_enums.h"
#include "pages/system_diagnostics/system_diagnostics_view_model.h"

class ConnectionTrouble;
class GatewayClient;

// What the diagnostics page works with: the gateway client, the probe and the core's status as
// given, and the connection repair, its progress dialog, toast and texts from `trouble`.
SystemDiagnosticsViewModel::Services systemDiagnosticsServices(GatewayClient& gateway, ConnectionTrouble& trouble,
                                                               std::function<QCoro::Task<bool>()> probeInternet,
                                                               std::function<CoreStatus()> coreStatus, QString locale);
