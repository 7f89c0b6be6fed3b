/*
 * Runs the YAML and log encoders as worker jobs. Each task takes its input by value and moves it
 * into the job, so the caller's data is not shared with the worker.
 */
#include "config/encode_tasks.h"

#include "common/enum_names.h"
#include "common/async/worker.h"
#include "config/yaml.h"

namespace {

std::string encodeYaml(Json value) { return Yaml::encode(value); }

}  // namespace

QCoro::Task<std::string> encodeYamlTask(Json value) { return runJob(&encodeYaml, std::move(value)); }

QString encodeLogs(std::vector<Log> logs) {
    // The length is passed along with the pointer, so the name needs no terminating zero.
    const QString levelType = QString::fromLatin1(EnumInfo<LogLevel>::typeName.data(), EnumInfo<LogLevel>::typeName.size());
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(logs.size()));
    for (const auto& log : logs) {
        const auto level = enumName(log.logLevel);
        lines.append(QStringLiteral("Log(logLevel: ") + levelType + u'.' + QString::fromLatin1(level.data(), level.size()) +
                     QStringLiteral(", payload: ") + log.payload + QStringLiteral(", dateTime: ") + log.dateTime + u')');
    }
    // An empty list gives an empty text.
    return lines.join(u'\n');
}

QCoro::Task<QString> encodeLogsTask(std::vector<Log> logs) { return runJob(&encodeLogs, std::move(logs)); }
