#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "models/config_validator.h"

// Stands in for the core's validation of a configuration file: answers yaml-cpp's error text
// for a file that is not YAML, else the empty text. A test may fix the answer instead. Records
// every path it was asked about.
class YamlConfigValidator final : public ConfigValidator {
public:
    QCoro::Task<QString> validateConfig(QString path) override;

    std::optional<QString> answer;
    QStringList askedPaths;
};
