#pragma once

#include <QtCore/QMarginsF>
#include <QtCore/QString>

#include <vector>

#include "common/record.h"
#include "models/group.h"

class SystemTextScale;

// The core's global group, which it keeps for global mode.
inline constexpr auto GLOBAL_GROUP = "GLOBAL";

// Which entries of a node list a user may pick, and the layout values screens size themselves
// by.
//
// Node names follow three conventions: a wrapped member ("__wr:" prefix) is a hidden route
// variant never offered itself; a logical node is a Selector group, other than "GLOBAL", with at
// least one wrapped member, picked in place of its routes; an information node is a pseudo-node
// whose name carries subscription figures.

// The names of the logical nodes, in the groups' order.
OrderedSet<QString> logicalNodeGroupNames(const std::vector<Group>& groups);

// Whether a user may pick `node`: not an information node or wrapped member; a logical node
// always; never a built-in target (compared in upper case); otherwise unless its type (compared
// exactly) is one of the group and built-in types.
bool isUserSelectableProxy(const Proxy& node, const OrderedSet<QString>& logicalNames);

// Whether the name carries subscription information (remaining traffic, reset, expiry, plan).
bool isInfoNode(const QString& name);

// The type shown under a node's name: a logical node shows the type of its first wrapped member.
QString nodeSubtitleType(const Proxy& node, const std::vector<Group>& groups);

// Height of the window header, and top offset of overlays.
inline constexpr double kHeaderHeight = 40;

// The backdrop blur of dialogs and sheets: a Gaussian blur with mirrored edges.
struct BlurFilter {
    double sigmaX;
    double sigmaY;
    bool mirroredEdges;
};
inline constexpr BlurFilter commonFilter{5, 5, true};

// Padding of the dashboard and information cards at `textScale`.
QMarginsF baseInfoEdgeInsets(double textScale);
// Padding of list section headers at `textScale`.
QMarginsF listHeaderPadding(double textScale);

// Height of a dashboard card spanning `rows` rows at `textScale`; never below 0.
double getWidgetHeight(qint64 rows, double textScale);

// The text scale when the user has set none: the system's, as first read.
double defaultTextScaleFactor(SystemTextScale& system);
