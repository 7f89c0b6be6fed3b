#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "selection/probe_confirm.h"
#include "selection/weighted_pick.h"

// The answer of every node choice; the empty result has every field none.
struct SmartPickResult {
    // A node that passed a data probe in this pick or had a fresh pass: the one to switch to.
    std::optional<QString> preverified;
    // The first node by ascending delay the scheduler does not hard-exclude; the caller may use
    // it when nothing was preverified.
    std::optional<QString> fallback;
    std::optional<ProbeGrade> grade;               // confirmed picks only
    std::optional<ConfirmPickReport> confirmReport;  // confirmed picks only
    std::optional<WeightedPickMeta> weightedMeta;    // weighted picks only

    // The weighted-pick fields of a switch report to `picked`; empty for any other pick.
    Json telemetryFor(const QString& picked) const;
};

struct SmartPickOptions {
    // A preferred-tier stage's permission, asked before each data probe of the legacy ranking;
    // false ends the pick.
    std::function<bool()> claimProbe;
    // Hands the whole choice to the confirmed pick.
    std::optional<ProbeConfirmRequest> confirm;
    // Nodes the connect flow gave up on for this connection.
    QSet<QString> exclude;
};
