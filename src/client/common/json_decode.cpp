#include "common/json_decode.h"

#include "common/decode_json_task.h"

namespace {

// Decodes in place, delivering a parse error through the task rather than at the call.
QCoro::Task<nlohmann::ordered_json> decodeHere(QString text) { co_return decodeJSON(text); }

}  // namespace

QCoro::Task<nlohmann::ordered_json> StringExtension::commonToJSON(QString text) {
    return commonToJSON(std::move(text), [](QString longText) { return decodeJSONTask(std::move(longText)); });
}

QCoro::Task<nlohmann::ordered_json> StringExtension::commonToJSON(QString text, DecodeJob job) {
    if (text.size() >= LARGE_JSON_TEXT) {
        return job(std::move(text));
    }
    return decodeHere(std::move(text));
}
