/*
 * Turns YAML into JSON by loading the text with yaml-cpp and walking the node tree recursively.
 * Lists and maps recurse, and each scalar is typed by trying null, boolean, integer and floating
 * point in turn before staying a text. The file reader wraps the text reader, rewording its parse
 * errors and turning a null root into an empty object.
 */
#include "yaml_json.h"

#include <QtCore/QFile>

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <stdexcept>

namespace test_core {
namespace {

Json scalarValue(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    if (node.Tag() == "!") {
        return text;  // quoted: always a text
    }
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
        return nullptr;
    }
    if (text == "true" || text == "True" || text == "TRUE") {
        return true;
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        return false;
    }
    std::int64_t integer = 0;
    // The whole text must be consumed: "1.5" stops at the dot and goes on to the floating-point
    // try, while "1.2.3" fails both and stays a text. An integer beyond 64 bits also falls through
    // and becomes a double.
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
        ec == std::errc{} && end == text.data() + text.size()) {
        return integer;
    }
    double number = 0;
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        ec == std::errc{} && end == text.data() + text.size()) {
        return number;
    }
    return text;
}

Json toJson(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return nullptr;
    case YAML::NodeType::Scalar:
        return scalarValue(node);
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const auto& item : node) {
            list.push_back(toJson(item));
        }
        return list;
    }
    case YAML::NodeType::Map: {
        Json object = Json::object();
        for (const auto& entry : node) {
            // A key that is not a scalar makes as() throw a YAML::Exception, which readYamlFile
            // reports like a parse error.
            object[entry.first.as<std::string>()] = toJson(entry.second);
        }
        return object;
    }
    }
    return nullptr;
}

}  // namespace

Json readYamlText(const std::string& text) { return toJson(YAML::Load(text)); }

Json readYamlFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("open " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    try {
        Json value = readYamlText(bytes.toStdString());
        return value.is_null() ? Json::object() : value;
    } catch (const YAML::Exception& error) {
        throw std::runtime_error(std::string("yaml: ") + error.what());
    }
}

}  // namespace test_core
