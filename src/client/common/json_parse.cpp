#include "common/json_parse.h"

#include <exception>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

// nlohmann's id of a syntax error; a text nested too deep is reported under it too.
constexpr int PARSE_ERROR_SYNTAX = 101;

// Up to this many keys a duplicate check compares every pair; past it, a hash index is cheaper.
constexpr std::size_t SMALL_OBJECT = 8;

using Object = Json::object_t;
using Entries = Object::Container;  // the ordered map's own storage

Entries& entriesOf(Object& object) { return object; }

bool hasDuplicateKeys(const Entries& object) {
    if (object.size() <= SMALL_OBJECT) {
        for (std::size_t i = 0; i < object.size(); ++i) {
            for (std::size_t k = i + 1; k < object.size(); ++k) {
                if (object[i].first == object[k].first) {
                    return true;
                }
            }
        }
        return false;
    }
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(object.size());
    for (const auto& entry : object) {
        if (!seen.emplace(entry.first, 0).second) {
            return true;
        }
    }
    return false;
}

// Keeps each key once, at its first place, with its last value.
void settleDuplicates(Object& map) {
    Entries& object = entriesOf(map);
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(object.size());
    for (std::size_t i = 0; i < object.size(); ++i) {
        last[object[i].first] = i;
    }
    Object settled;
    Entries& out = entriesOf(settled);
    out.reserve(last.size());
    std::unordered_map<std::string_view, bool> placed;
    placed.reserve(last.size());
    for (std::size_t i = 0; i < object.size(); ++i) {
        const std::string_view key = object[i].first;
        if (placed.emplace(key, true).second) {
            out.emplace_back(object[i].first, std::move(object[last[key]].second));
        }
    }
    map = std::move(settled);
}

class LinearBuilder {
public:
    explicit LinearBuilder(Json& root) : _root(root) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(Json::number_integer_t v) { return value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return value(v); }
    bool string(Json::string_t& v) { return value(std::move(v)); }
    bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t /*size*/) { return open(Json::object()); }
    bool key(Json::string_t& key) {
        Entries& entries = entriesOf(*_stack.back()->get_ptr<Object*>());
        entries.emplace_back(std::move(key), nullptr);
        _pending = &entries.back().second;
        return true;
    }
    bool end_object() {
        Object& object = *_stack.back()->get_ptr<Object*>();
        if (hasDuplicateKeys(entriesOf(object))) {
            settleDuplicates(object);
        }
        _stack.pop_back();
        return true;
    }
    bool start_array(std::size_t /*size*/) { return open(Json::array()); }
    bool end_array() {
        _stack.pop_back();
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& /*token*/, const Exception& error) {
        // A number out of range comes as out_of_range; to callers it is bad text like any other.
        _failure = std::is_same_v<Exception, Json::parse_error>
                       ? std::make_exception_ptr(error)
                       : std::make_exception_ptr(Json::parse_error::create(error.id, position, error.what(), nullptr));
        return false;
    }

    // Why the parse stopped; null while it has not.
    const std::exception_ptr& failure() const { return _failure; }

private:
    bool open(Json container) {
        if (_stack.size() >= JSON_MAX_DEPTH) {
            _failure = std::make_exception_ptr(Json::parse_error::create(
                PARSE_ERROR_SYNTAX, 0, "nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels", nullptr));
            return false;
        }
        _stack.push_back(place(std::move(container)));
        return true;
    }

    template <typename V>
    bool value(V&& v) {
        place(Json(std::forward<V>(v)));
        return true;
    }

    // Puts `v` where the parse stands: the root, the next array element or the pending key.
    Json* place(Json v) {
        if (_stack.empty()) {
            _root = std::move(v);
            return &_root;
        }
        Json& container = *_stack.back();
        if (container.is_array()) {
            container.get_ptr<Json::array_t*>()->push_back(std::move(v));
            return &container.get_ptr<Json::array_t*>()->back();
        }
        *_pending = std::move(v);
        return _pending;
    }

    Json& _root;
    std::vector<Json*> _stack;
    Json* _pending = nullptr;
    std::exception_ptr _failure;
};

// The parse that stops at the first failure, which it keeps.
std::exception_ptr parseInto(std::string_view text, Json& root) {
    LinearBuilder builder(root);
    if (Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true)) {
        return nullptr;
    }
    return builder.failure() ? builder.failure()
                             : std::make_exception_ptr(Json::parse_error::create(PARSE_ERROR_SYNTAX, 0, "invalid JSON", nullptr));
}

}  // namespace

Json parseJson(std::string_view text) {
    Json root;
    if (parseInto(text, root)) {
        return Json(Json::value_t::discarded);
    }
    return root;
}

Json parseJsonOrThrow(std::string_view text) {
    Json root;
    if (const std::exception_ptr failure = parseInto(text, root)) {
        std::rethrow_exception(failure);
    }
    return root;
}
