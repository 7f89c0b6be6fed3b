#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

// Reading of YAML files as the test core needs it, through the client's own converter
// (common/yaml), so that the core and the client resolve a configuration's scalars alike.
namespace test_core {

using Json = nlohmann::ordered_json;

// Reads the file as YAML; an empty document is an empty object. Throws std::runtime_error with
// the reason when it cannot be read or parsed.
Json readYamlFile(const QString& path);

}  // namespace test_core
