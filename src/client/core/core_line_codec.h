#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/json_value.h"
#include "enum/core_enums.h"

// The core protocol's framing, without sockets: one UTF-8 JSON object per line. Replies and
// events are read as the protocol records (models/core_protocol.h); this file only cuts, checks
// and builds lines.
namespace core_protocol {

// A line this long is a broken or hostile peer, not a reply: the largest real replies (proxy
// lists of tens of thousands of nodes) stay far below it.
inline constexpr qsizetype MAX_LINE_BYTES = 64 * 1024 * 1024;

// Cuts a byte stream into lines. A line ends at LF, at CR, or at CR LF (one end, also when the
// pair is split between two reads). Lines come out without their end.
class LineFramer {
public:
    explicit LineFramer(qsizetype maxLineBytes = MAX_LINE_BYTES) : _maxLineBytes(maxLineBytes) {}

    struct Output {
        std::vector<QByteArray> lines;
        int oversized = 0;  // lines longer than the limit, dropped whole
    };
    Output feed(QByteArrayView bytes);
    // The input ended: an unfinished last line is a line too (none when there is none).
    std::optional<QByteArray> finish();

    // Bytes of an unfinished line held back.
    qsizetype pending() const { return _partial.size(); }

private:
    qsizetype _maxLineBytes;
    QByteArray _partial;
    bool _afterCr = false;
    bool _discarding = false;
};

// One received line, checked: valid UTF-8 (nothing replaced), trimmed of surrounding white
// space, with its length in UTF-16 units (what the size limit of decoding on the loop counts).
// The bytes stay bytes: large replies are not turned into text on the loop. `error` is set, and
// `text` empty, when the bytes are not UTF-8.
struct LineText {
    QByteArray text;
    qsizetype length = 0;
    QString error;
};
LineText checkLine(QByteArray line);

// The request id: the method's wire name, "#", then a fresh identifier.
QString requestId(ActionMethod method, const QString& freshId);

// One request line without its end: {"method": wire name, "data": data, "id": id}.
QByteArray encodeRequest(ActionMethod method, const Json& data, const QString& id);

}  // namespace core_protocol
