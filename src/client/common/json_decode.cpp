#include "common/json_decode.h"

#include "common/json_parse.h"
#include "common/decode_json_task.h"

namespace {

// Decodes in place, delivering a parse error through the task rather than at the call.
QCoro::Task<nlohmann::ordered_json> decodeHere(QString text) { co_return decodeJSON(text); }

}  // namespace

nlohmann::ordered_json decodeJSON(const QString& text) {
    const std::string utf8 = text.toStdString();
    Json value = parseJson(utf8);
    if (value.is_discarded()) {
        // Only a bad text takes the slow parser, for its error with position.
        return nlohmann::ordered_json::parse(utf8);
    }
    return value;
}

QCoro::Task<nlohmann::ordered_json> StringExtension::commonToJSON(QString text) {
    return commonToJSON(std::move(text), [](QString longText) { return decodeJSONTask(std::move(longText)); });
}

QCoro::Task<nlohmann::ordered_json> StringExtension::commonToJSON(QString text, DecodeJob job) {
    if (text.size() >= LARGE_JSON_TEXT) {
        return job(std::move(text));
    }
    return decodeHere(std::move(text));
}
