#pragma once

#include <QtCore/QString>

// The automatic node switch that opened a connect round: the global state publishes the last
// one for the dashboard's switch toast, whose undo hands it back to the connect flow.
struct ConnectSwitchInfo {
    QString from;  // the node before the switch, empty when unknown
    QString to;    // the node switched to
    // The switch changed the core's selection inside the automatic group, not the main group.
    bool viaAutoGroup = false;
    bool operator==(const ConnectSwitchInfo&) const = default;
};
