#include "common/yaml/yaml_json.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yaml_json {
namespace {

// yaml-cpp's tag of a plain scalar without an explicit tag: left to the schema.
constexpr std::string_view PLAIN_TAG = "?";
// Every text may use aliases up to this many nodes and bytes of text, whatever its size.
constexpr std::size_t NODE_FLOOR = 250'000;
constexpr std::size_t TEXT_FLOOR = 16 * 1024 * 1024;
// Beyond the floor, a text may grow this many times its size: a node takes a byte or more.
constexpr std::size_t SIZE_FACTOR = 4;
// Collections open at once: chained aliases nest deeper than the text, and each level takes
// stack; honest documents stay a few levels deep, as deep as outside JSON may be.
constexpr std::size_t MAX_DEPTH = 512;

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

bool allDigits(std::string_view text, int base) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool digit = base == 8    ? (c >= '0' && c <= '7')
                           : base == 10 ? (c >= '0' && c <= '9')
                                        : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!digit) {
            return false;
        }
    }
    return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    std::size_t integral = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++integral;
    }
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++fraction;
        }
        if (integral == 0 && fraction == 0) {
            return false;
        }
    } else if (integral == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        if (!allDigits(text.substr(i), 10)) {
            return false;
        }
        i = text.size();
    }
    return i == text.size();
}

// An integer of the given base; beyond 64 bits a float, as a number still.
Json integerOf(std::string_view digits, bool negative, int base) {
    const std::string owned(digits);
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(owned.c_str(), &end, base);
    if (errno != ERANGE && end == owned.c_str() + owned.size()) {
        if (!negative) {
            if (magnitude <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(magnitude);
            }
            return static_cast<std::uint64_t>(magnitude);
        }
        if (magnitude <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) + 1ULL) {
            return magnitude == 0 ? std::int64_t{0} : -static_cast<std::int64_t>(magnitude - 1) - 1;
        }
    }
    const double value = base == 10 ? std::strtod(owned.c_str(), nullptr) : static_cast<double>(magnitude);
    return negative ? -value : value;
}

}  // namespace

Json plainScalar(const std::string& text) {
    const std::string_view view = text;
    if (view.empty() || isOneOf(view, {"~", "null", "Null", "NULL"})) {
        return nullptr;
    }
    if (isOneOf(view, {"true", "True", "TRUE"})) {
        return true;
    }
    if (isOneOf(view, {"false", "False", "FALSE"})) {
        return false;
    }
    if (view.size() > 2 && view[0] == '0' && view[1] == 'o' && allDigits(view.substr(2), 8)) {
        return integerOf(view.substr(2), false, 8);
    }
    if (view.size() > 2 && view[0] == '0' && view[1] == 'x' && allDigits(view.substr(2), 16)) {
        return integerOf(view.substr(2), false, 16);
    }
    const bool signedText = view[0] == '-' || view[0] == '+';
    if (allDigits(view.substr(signedText ? 1 : 0), 10)) {
        return integerOf(view.substr(signedText ? 1 : 0), view[0] == '-', 10);
    }
    if (isCoreFloat(view)) {
        return std::strtod(text.c_str(), nullptr);
    }
    const std::string_view unsignedView = view.substr(signedText ? 1 : 0);
    if (isOneOf(unsignedView, {".inf", ".Inf", ".INF"})) {
        return view[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (isOneOf(view, {".nan", ".NaN", ".NAN"})) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return text;
}

Budget budgetFor(std::size_t size) {
    const std::size_t grown = size > std::numeric_limits<std::size_t>::max() / (2 * SIZE_FACTOR) ? std::numeric_limits<std::size_t>::max() / 2 : size * SIZE_FACTOR;
    return {NODE_FLOOR + grown, TEXT_FLOOR + grown};
}

namespace {

// Copies a node graph out as JSON, refusing a node that holds itself and stopping at the budget.
class Converter {
public:
    explicit Converter(Budget budget) : _left(budget) {}

    Json convert(const YAML::Node& node) {
        spend(node, 1, 0);
        switch (node.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined:
            return nullptr;
        case YAML::NodeType::Scalar:
            spend(node, 0, node.Scalar().size());
            // Quoted ("!") and explicitly tagged scalars stay texts.
            return node.Tag() == PLAIN_TAG ? plainScalar(node.Scalar()) : Json(node.Scalar());
        case YAML::NodeType::Sequence: {
            const Enter entered(*this, node);
            Json list = Json::array();
            for (const auto& item : node) {
                list.push_back(convert(item));
            }
            return list;
        }
        case YAML::NodeType::Map: {
            const Enter entered(*this, node);
            Json object = Json::object();
            for (const auto& entry : node) {
                auto key = entry.first.as<std::string>();
                spend(entry.first, 1, key.size());
                object[std::move(key)] = convert(entry.second);
            }
            return object;
        }
        }
        return nullptr;
    }

private:
    // Marks a collection as open while its entries are copied; only an open collection met
    // again is a cycle, a closed one met again is an alias that is merely copied.
    class Enter {
    public:
        Enter(Converter& owner, const YAML::Node& node) : _owner(owner) {
            // Aliases share the node, and so its mark: only nodes of the same mark are compared.
            auto& open = owner._open[node.Mark().pos];
            for (const YAML::Node& other : open) {
                if (other.is(node)) {
                    throw YAML::ParserException(node.Mark(), "a node contains itself through an alias");
                }
            }
            if (owner._depth == MAX_DEPTH) {
                throw YAML::ParserException(node.Mark(), "the document nests too deep");
            }
            open.push_back(node);
            ++owner._depth;
            _pos = node.Mark().pos;
        }
        ~Enter() {
            _owner._open[_pos].pop_back();
            --_owner._depth;
        }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        Converter& _owner;
        int _pos = 0;
    };

    void spend(const YAML::Node& node, std::size_t nodes, std::size_t textBytes) {
        if (nodes > _left.nodes || textBytes > _left.textBytes) {
            throw YAML::ParserException(node.Mark(), "the document expands past its budget");
        }
        _left.nodes -= nodes;
        _left.textBytes -= textBytes;
    }

    Budget _left;
    std::unordered_map<int, std::vector<YAML::Node>> _open;  // open collections by their mark's position
    std::size_t _depth = 0;
};

}  // namespace

Json fromYamlNode(const YAML::Node& node) { return fromYamlNode(node, budgetFor(0)); }

Json fromYamlNode(const YAML::Node& node, Budget budget) { return Converter(budget).convert(node); }

Json fromYamlText(const std::string& text) { return fromYamlNode(YAML::Load(text), budgetFor(text.size())); }

}  // namespace yaml_json
