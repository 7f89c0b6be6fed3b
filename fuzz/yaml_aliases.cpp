// YAML from outside (subscriptions, profile files) read into JSON values. Aliases may be copied
// but never without end: a node that holds itself and a conversion past its budget are refused
// as unreadable, and what converts stays within the budget it was given.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/yaml/yaml_json.h"
#include "fuzz_support.h"

namespace {

// Small enough that an expanding input reaches it at once, large enough for any honest one.
constexpr yaml_json::Budget BUDGET{20'000, 200'000};

struct Spent {
    std::size_t nodes = 0;
    std::size_t textBytes = 0;
};

// What a converted value takes of the budget, as the converter counts it.
void spend(const yaml_json::Json& value, Spent& spent) {
    ++spent.nodes;
    if (value.is_array()) {
        for (const auto& item : value) {
            spend(item, spent);
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            ++spent.nodes;
            spent.textBytes += key.size();
            spend(item, spent);
        }
    } else if (value.is_string()) {
        spent.textBytes += value.get_ref<const std::string&>().size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::textOf(data, size));
    YAML::Node node;
    try {
        node = YAML::Load(text);
    } catch (const YAML::Exception&) {
        return 0;
    }
    try {
        const yaml_json::Json value = yaml_json::fromYamlNode(node, BUDGET);
        Spent spent;
        spend(value, spent);
        // Duplicate keys collapse and scalars resolve to numbers, so the value may take less.
        FUZZ_CHECK(spent.nodes <= BUDGET.nodes, std::to_string(spent.nodes));
        FUZZ_CHECK(spent.textBytes <= BUDGET.textBytes, std::to_string(spent.textBytes));
    } catch (const YAML::Exception&) {
        // Unreadable, as the callers take it.
    }
    return 0;
}
