#pragma once

#include <QtCore/QString>

#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "models/log.h"

// The encoding jobs: texts built on a worker from a copy of their input.

// The YAML text of `value` (Yaml::encode: the "config.yaml" form). Fails with nlohmann's
// errors for a value that is not a map, list, text, number, truth value or null.
QCoro::Task<std::string> encodeYamlTask(Json value);

// The export text of the log list: one "Log(logLevel: LogLevel.info, payload: p, dateTime: t)"
// per entry, joined by line feeds, none after the last.
QString encodeLogs(std::vector<Log> logs);
QCoro::Task<QString> encodeLogsTask(std::vector<Log> logs);
