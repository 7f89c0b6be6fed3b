// The core socket as the client reads it: the byte stream cut into lines, each line checked and
// decoded, read as a reply or an event, and the records that replies and events carry.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_decode.h"
#include "common/record.h"
#include "core/core_data_probe.h"
#include "core/core_line_codec.h"
#include "fuzz_support.h"
#include "record_checks.h"
#include "models/core_protocol.h"
#include "models/delay.h"
#include "models/external_provider.h"
#include "models/log.h"
#include "models/tracker_info.h"
#include "models/traffic.h"
#include "selection/core_probe_detail.h"

namespace {

using core_protocol::LineFramer;
using fuzz::readsBack;
using fuzz::shown;

std::string_view viewOf(const QByteArray& bytes) { return {bytes.constData(), static_cast<std::size_t>(bytes.size())}; }

// ---- framing ----------------------------------------------------------------------------------

struct Framed {
    std::vector<QByteArray> lines;
    int oversized = 0;
    bool operator==(const Framed&) const = default;
};

Framed frame(const std::vector<std::string_view>& chunks, qsizetype limit) {
    LineFramer framer(limit);
    Framed framed;
    for (const auto chunk : chunks) {
        auto out = framer.feed(QByteArrayView(chunk.data(), static_cast<qsizetype>(chunk.size())));
        framed.lines.insert(framed.lines.end(), out.lines.begin(), out.lines.end());
        framed.oversized += out.oversized;
    }
    if (auto last = framer.finish()) {
        framed.lines.push_back(std::move(*last));
    }
    FUZZ_CHECK(framer.pending() == 0, "bytes held after the end");
    return framed;
}

// The lines by the contract: each ends at LF, CR or CR LF; a non-empty rest is a line too; a
// line longer than the limit is dropped and counted.
Framed referenceFrame(std::string_view stream, qsizetype limit) {
    Framed framed;
    const auto take = [&](std::string_view line) {
        if (static_cast<qsizetype>(line.size()) > limit) {
            ++framed.oversized;
        } else {
            framed.lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
        }
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] != '\n' && stream[i] != '\r') {
            continue;
        }
        take(stream.substr(start, i - start));
        if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < stream.size()) {
        take(stream.substr(start));
    }
    return framed;
}

std::string describe(const Framed& framed) {
    std::string out = std::to_string(framed.oversized) + " oversized, lines";
    for (const auto& line : framed.lines) {
        out += " " + shown(viewOf(line));
    }
    return out;
}

Framed checkFraming(std::string_view stream, qsizetype limit) {
    const Framed whole = frame({stream}, limit);
    const Framed reference = referenceFrame(stream, limit);
    const std::string context = shown(stream) + " with limit " + std::to_string(limit);
    FUZZ_CHECK(whole == reference, context + ": " + describe(whole) + "; expected " + describe(reference));
    for (const unsigned salt : {0U, 1U}) {
        const Framed chunked = frame(fuzz::chunksOf(stream, salt), limit);
        FUZZ_CHECK(chunked == whole, context + " in chunks: " + describe(chunked) + "; whole: " + describe(whole));
    }
    return whole;
}

// ---- records ----------------------------------------------------------------------------------

// A data probe's answer read in full agrees with the least reading but for a failure's layer and
// code; a failure always has a code of at most 40 characters, a success neither layer nor code.
void readProbeAnswer(const QString& text) {
    const CoreDataProbeDetail full = coreDataProbeDetailFromRaw(text);
    CoreDataProbeDetail least = leastCoreDataProbeDetail(text);
    least.result.layer = full.result.layer;
    least.result.errorCode = full.result.errorCode;
    FUZZ_CHECK(least == full, shown(text.toStdString()) + ": the full reading changed more than layer and code");
    const DataProbeResult& result = full.result;
    FUZZ_CHECK(result.ok ? result.layer == GwLayer::none && result.errorCode.isEmpty()
                         : !result.errorCode.isEmpty() && result.errorCode.size() <= 40,
               shown(text.toStdString()) + ": error code " + shown(result.errorCode.toStdString()));
}

// What a reply's text payload may hold: the figures of getTraffic, a delay, the connections, the
// providers, a data probe's answer.
void readReplyText(const QString& text) {
    readProbeAnswer(text);
    Json value;
    try {
        value = decodeJSON(text);
    } catch (const Json::exception&) {
        return;
    }
    readsBack<Traffic>(value);
    readsBack<Delay>(value);
    if (value.is_object()) {
        const auto connections = value.find("connections");
        if (connections != value.end() && connections->is_array()) {
            for (const auto& connection : *connections) {
                readsBack<TrackerInfo>(connection);
            }
        }
    }
    // The connections page's reading: a list or a refused refresh, never a throw.
    try {
        const auto read = TrackerInfoExt::connectionsOfAnswer(value);
        FUZZ_CHECK(!read || value.is_object(), shown(text.toStdString()) + ": connections read from a non-map answer");
    } catch (...) {
        FUZZ_CHECK(false, shown(text.toStdString()) + ": reading the connections threw");
    }
    // Providers are written in another form than the core's, so they are only read.
    try {
        static_cast<void>(record::fromJson<ExternalProvider>(value));
    } catch (const RecordError&) {
    }
    try {
        static_cast<void>(record::read<std::vector<ExternalProvider>>(value));
    } catch (const RecordError&) {
    }
}

void readEvent(const ActionResult& result) {
    std::optional<CoreEvent> event;
    try {
        event = ActionResultExt::event(result);
    } catch (const RecordError&) {
        return;
    }
    FUZZ_CHECK(event.has_value(), "an event line gave no event");
    readsBack<CoreEvent>(result.data.value);
    const Json& data = event->data.value;
    switch (event->type) {
    case CoreEventType::log:
        readsBack<Log>(data);
        break;
    case CoreEventType::delay:
        readsBack<Delay>(data);
        break;
    case CoreEventType::request:
        readsBack<TrackerInfo>(data);
        break;
    case CoreEventType::loaded:
    case CoreEventType::crash:
        break;
    }
}

void readValue(const Json& value) {
    const auto result = readsBack<ActionResult>(value);
    if (!result) {
        return;
    }
    if (ActionResultExt::isEvent(*result)) {
        readEvent(*result);
        return;
    }
    const auto answer = ActionResultExt::toResult(*result);
    static_cast<void>(answer);
    if (result->data.value.is_string()) {
        readReplyText(QString::fromStdString(result->data.value.get<std::string>()));
    }
}

// A request line the client writes frames as one line and reads back as the same request.
void requestReadsBack(ActionMethod method, const Json& data, const QString& id) {
    const QByteArray line = core_protocol::encodeRequest(method, data, id);
    const Framed framed = frame({viewOf(line)}, core_protocol::MAX_LINE_BYTES);
    FUZZ_CHECK(framed.lines.size() == 1 && framed.lines[0] == line, "request " + shown(viewOf(line)) + " frames as " + describe(framed));
    const auto checked = core_protocol::checkLine(line);
    FUZZ_CHECK(checked.error.isEmpty() && checked.text == line, "request " + shown(viewOf(line)) + " fails its check");
    const Action expected{method, JsonValue(data), id};
    Action read;
    try {
        read = record::fromJson<Action>(decodeJSONUtf8(viewOf(checked.text)));
    } catch (const std::exception& error) {
        fuzz::fail("readable", __FILE__, __LINE__, "request " + shown(viewOf(line)) + ": " + error.what());
    }
    FUZZ_CHECK(read == expected, "request " + shown(viewOf(line)) + " reads back as " + record::textOf(read).toStdString());
}

// ---- one line ---------------------------------------------------------------------------------

void checkLine(const QByteArray& line) {
    const auto checked = core_protocol::checkLine(line);
    const bool wellFormed = fuzz::isWellFormedUtf8(viewOf(line));
    FUZZ_CHECK(checked.error.isEmpty() == wellFormed, shown(viewOf(line)) + (wellFormed ? " is" : " is not") + " UTF-8");
    if (!wellFormed) {
        FUZZ_CHECK(checked.text.isEmpty() && checked.length == 0, "text kept from a bad line");
        return;
    }
    const QString text = QString::fromUtf8(line).trimmed();
    FUZZ_CHECK(checked.text == text.toUtf8(), shown(viewOf(line)) + " trims to " + shown(viewOf(checked.text)));
    FUZZ_CHECK(checked.length == text.size(), shown(viewOf(line)) + ": length " + std::to_string(checked.length) +
                                                   ", UTF-16 units " + std::to_string(text.size()));
    if (checked.text.isEmpty()) {
        return;
    }
    Json value;
    try {
        value = decodeJSONUtf8(viewOf(checked.text));
    } catch (const Json::exception&) {
        return;
    }
    readValue(value);
    const QString id = value.is_object() && value.contains("id") && value["id"].is_string()
                           ? QString::fromStdString(value["id"].get<std::string>())
                           : QStringLiteral("message#1");
    requestReadsBack(ActionMethod::message, value, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream = fuzz::textOf(data, size);
    // A small limit from the input's own bytes, so oversized lines are common, and the real one.
    unsigned sum = 0;
    for (const char c : stream) {
        sum += static_cast<unsigned char>(c);
    }
    checkFraming(stream, static_cast<qsizetype>(sum % 24));
    const Framed framed = checkFraming(stream, core_protocol::MAX_LINE_BYTES);
    for (const auto& line : framed.lines) {
        checkLine(line);
    }
    return 0;
}
