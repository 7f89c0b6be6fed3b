#include "common/json_decode.h"

#include "common/async/run_on_worker.h"

nlohmann::ordered_json decodeJSON(const QString& text) { return nlohmann::ordered_json::parse(text.toStdString()); }

QCoro::Task<nlohmann::ordered_json> decodeJSONTask(QString text) {
    // The worker owns its copy of the text; the caller may drop or change its own.
    co_return co_await runOnWorker([text = std::move(text)] { return decodeJSON(text); });
}

QCoro::Task<nlohmann::ordered_json> StringExtension::commonToJSON(QString text) {
    return commonToJSON(std::move(text), decodeJSONTask);
}

QCoro::Task<nlohmann::ordered_json> StringExtension::commonToJSON(QString text, DecodeJob job) {
    if (text.size() >= LARGE_JSON_TEXT) {
        co_return co_await job(std::move(text));
    }
    co_return decodeJSON(text);
}
