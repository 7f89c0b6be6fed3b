#pragma once

#include <QtCore/QString>

#include <functional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "common/decode_json_task.h"

// Decoding of JSON texts (core messages, provider lists), off the event loop when long.

namespace StringExtension {

// Hands a long text to a background decoder; by default the decoding job decodeJSONTask
// (common/task).
using DecodeJob = std::function<QCoro::Task<nlohmann::ordered_json>(QString text)>;

// Texts of this many UTF-16 units or more go to the decode job; shorter ones are decoded on the
// caller's thread.
inline constexpr qsizetype LARGE_JSON_TEXT = 51200;

// The decoded value of `text`; fails with the parse error on a malformed text.
QCoro::Task<nlohmann::ordered_json> commonToJSON(QString text);
QCoro::Task<nlohmann::ordered_json> commonToJSON(QString text, DecodeJob job);

}  // namespace StringExtension
