#pragma once

#include <QtCore/QString>

#include <optional>

#include "system/deployment.h"

// An installation's deployment: "deployment.json" beside the client's executable, read before
// anything is built. Its fields are those of Deployment's record schema plus
// "expectedCoreDigest" (64 hexadecimal digits); a missing field keeps the repository's default.
namespace deployment_file {

inline constexpr auto FILE_NAME = "deployment.json";

// The deployment of the installation in `executableDir`: the repository's defaults when the
// file is absent. A file that cannot be read or holds a bad value also gives the defaults, and
// `problem` (when given) says why.
Deployment installed(const QString& executableDir, QString* problem = nullptr);

// The deployment a JSON text describes, over the defaults; throws RecordError for a bad value.
Deployment parse(const QByteArray& text);

}  // namespace deployment_file
