#pragma once

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <string>

// Reading of YAML files as the test core needs it: a configuration becomes a JSON value, plain
// scalars by their look (null, booleans, integers, numbers), quoted ones as texts.
namespace test_core {

using Json = nlohmann::ordered_json;

// Reads YAML text; root scalars and lists come back as they are. Throws YAML::Exception when it
// does not parse.
Json readYamlText(const std::string& text);

// Reads the file as YAML. Throws std::runtime_error with the reason when it cannot be read or
// parsed.
Json readYamlFile(const QString& path);

}  // namespace test_core
