#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace YAML {
class Node;
}

// YAML as JSON values: mappings become objects (keys in document order), sequences arrays,
// quoted scalars texts, and plain scalars what YAML 1.2's core schema resolves them to: null,
// booleans, integers (decimal, 0o octal, 0x hexadecimal), floats, else text. The one converter
// of the client and the test core, so that both read a configuration's scalars alike.
namespace yaml_json {

using Json = nlohmann::ordered_json;

// Throws YAML::Exception when the text does not parse. An empty document is null.
Json fromYamlText(const std::string& text);
Json fromYamlNode(const YAML::Node& node);
// The core schema's value of a plain scalar's text.
Json plainScalar(const std::string& text);

}  // namespace yaml_json
