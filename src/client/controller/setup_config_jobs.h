#pragma once

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"
#include "selection/scheduler_identity.h"

// The large steps of a configuration pass, each run on a worker over its own copy of the input,
// so the loop stays responsive with subscriptions of thousands of nodes and rules. Pure apart
// from the files they name; every failure is thrown.

struct DpiTrialInput {
    Json config;
    QProcessEnvironment environment;
    qint64 now = 0;
    QString peerAddress;
};

// The built map with the local DPI trial applied; throws std::runtime_error with its message.
Json dpiTrialJob(DpiTrialInput input);

struct ManifestInput {
    std::optional<QString> profilePath;
    Json proxies;  // {"proxies": [...]} of the built map: all the manifest reads of it
};

// The scheduler's manifest of the applied configuration; the subscription text is read here.
std::optional<SchedulerIdentityManifest> manifestJob(ManifestInput input);

// {"proxies": the map's "proxies" value} (null when it has none).
Json proxiesOf(const Json& config);

struct ConfigWrite {
    QString path;
    Json config;
};

struct ConfigWritten {
    qsizetype yamlLength = 0;     // characters of the text
    qsizetype writtenLength = 0;  // characters read back
    bool containsProxies = false;
    QString yamlSha256;
};

// Encodes the map, replaces the file atomically (its folder made when missing) and reads it
// back; throws std::runtime_error when the file cannot be replaced.
ConfigWritten writeConfigJob(ConfigWrite write);
