/*
 * Judges a file by loading it with yaml-cpp and dropping the result; a preset answer returns
 * before the file is opened, but after its path is recorded.
 */
#include "support/yaml_config_validator.h"

#include <QtCore/QFile>

#include <yaml-cpp/yaml.h>

QCoro::Task<QString> YamlConfigValidator::validateConfig(QString path) {
    askedPaths << path;
    if (answer) {
        co_return *answer;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return QStringLiteral("cannot read ") + path;
    }
    try {
        YAML::Load(file.readAll().toStdString());
    } catch (const YAML::Exception& e) {
        co_return QString::fromStdString(e.what());
    }
    co_return QString();
}
