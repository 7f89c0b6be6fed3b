/*
 * Loads a YAML file as JSON, reporting both an unreadable file and a YAML error as
 * std::runtime_error.
 */
#include "yaml_file.h"

#include <QtCore/QFile>

#include <yaml-cpp/yaml.h>

#include <stdexcept>

#include "common/yaml/yaml_json.h"

namespace test_core {

Json readYamlFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("open " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    try {
        Json value = yaml_json::fromYamlText(bytes.toStdString());
        // A null document becomes an empty object, so callers can look up keys without a null
        // check.
        return value.is_null() ? Json::object() : value;
    } catch (const YAML::Exception& error) {
        throw std::runtime_error(std::string("yaml: ") + error.what());
    }
}

}  // namespace test_core
