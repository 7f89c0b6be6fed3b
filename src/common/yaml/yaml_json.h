#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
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

// How much one conversion may produce. Aliases are copied out, so a short text can stand for
// far more; a conversion that would pass either limit is refused.
struct Budget {
    std::size_t nodes = 0;      // nodes written, each alias's nodes once per use
    std::size_t textBytes = 0;  // bytes of scalar and key texts written
};
// The budget of a text of `size` bytes: a floor that any honest alias use stays within, and a
// few times the text itself beyond it.
Budget budgetFor(std::size_t size);

// Throws YAML::Exception when the text does not parse, and YAML::ParserException when a node
// contains itself through an alias or the conversion would pass budgetFor(text.size()). An empty
// document is null.
Json fromYamlText(const std::string& text);
// As fromYamlText, for a loaded node: the budget of an empty text (the floor) unless one is given.
Json fromYamlNode(const YAML::Node& node);
Json fromYamlNode(const YAML::Node& node, Budget budget);
// The core schema's value of a plain scalar's text.
Json plainScalar(const std::string& text);

}  // namespace yaml_json
