/*
 * Cuts the core's byte stream into lines, checks them and builds request lines. LineFramer carries
 * its state from one feed to the next: the unfinished line, whether the last byte was a CR, and
 * whether the rest of an oversized line is being skipped. Reads must therefore be fed in order,
 * with finish called once the input ends. checkLine then takes a cut line on its own, without any
 * state.
 */
#include "core/core_line_codec.h"

#include <QtCore/QString>
#include <QtCore/QUtf8StringView>

#include <utility>

namespace core_protocol {

LineFramer::Output LineFramer::feed(QByteArrayView bytes) {
    Output out;
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    if (size == 0) {
        return out;  // an empty read keeps a pending CR: its LF may still come
    }
    qsizetype i = 0;
    // With "a" CR in one read and LF "b" in the next, skipping the LF avoids an extra empty line
    // between the two.
    if (_afterCr && size > 0 && data[0] == '\n') {
        i = 1;  // the LF of a CR LF pair split between two reads
    }
    _afterCr = false;

    // Handles one line end. The piece is only what this read holds of the line; an earlier part
    // waits in _partial, so the limit applies to both together.
    auto finishLine = [&](const char* piece, qsizetype length) {
        if (_discarding) {
            _discarding = false;  // counted when it began
            return;
        }
        if (_partial.size() + length > _maxLineBytes) {
            ++out.oversized;
            _partial.clear();
            return;
        }
        if (_partial.isEmpty()) {
            out.lines.emplace_back(piece, length);
        } else {
            _partial.append(piece, length);
            out.lines.push_back(std::exchange(_partial, {}));
        }
    };

    qsizetype start = i;
    for (; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r') {
            continue;
        }
        finishLine(data + start, i - start);
        if (c == '\r') {
            if (i + 1 == size) {
                _afterCr = true;
            } else if (data[i + 1] == '\n') {
                ++i;
            }
        }
        start = i + 1;
    }
    const qsizetype rest = size - start;
    if (rest > 0 && !_discarding) {
        // Tested before the line has ended, so _partial never grows beyond the limit. With a limit
        // of 10, 8 bytes held and 5 more arriving, the line is counted, its bytes are dropped, and
        // the rest is skipped up to the next line end.
        if (_partial.size() + rest > _maxLineBytes) {
            ++out.oversized;
            _discarding = true;
            _partial.clear();
        } else {
            _partial.append(data + start, rest);
        }
    }
    return out;
}

std::optional<QByteArray> LineFramer::finish() {
    _afterCr = false;
    // The tail of an oversized line is not a line. All state is reset here, so the framer can
    // start on a new stream.
    if (std::exchange(_discarding, false) || _partial.isEmpty()) {
        _partial.clear();
        return std::nullopt;
    }
    return std::exchange(_partial, {});
}

LineText checkLine(QByteArray line) {
    if (!QUtf8StringView(line).isValidUtf8()) {
        return {QByteArray(), 0, QStringLiteral("invalid UTF-8 in a line of %1 bytes").arg(line.size())};
    }
    QByteArray text = line.trimmed();  // ASCII white space
    const auto nonAscii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    // The detour through QString is taken only when an outer byte is not ASCII, which spares large
    // replies the conversion.
    if (!text.isEmpty() && (nonAscii(text.front()) || nonAscii(text.back()))) {
        text = QString::fromUtf8(text).trimmed().toUtf8();  // white space beyond ASCII, rarely
    }
    // Counted from the bytes, relying on the UTF-8 check above. A letter, a two-byte character and
    // a four-byte one are 7 bytes and give 1 + 1 + 2 = 4.
    qsizetype length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A character starts at every byte but continuation bytes; four-byte ones take two units.
        length += (byte & 0xC0) != 0x80 ? 1 : 0;
        length += byte >= 0xF0 ? 1 : 0;
    }
    return {std::move(text), length, QString()};
}

QString requestId(ActionMethod method, const QString& freshId) {
    const auto name = wireName(method);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) + u'#' + freshId;
}

QByteArray encodeRequest(ActionMethod method, const Json& data, const QString& id) {
    Json request = Json::object();
    request["method"] = std::string(wireName(method));
    request["data"] = data;
    request["id"] = id.toStdString();
    // The compact dump escapes line breaks inside strings, so the request stays on one line.
    // Invalid UTF-8 is replaced where dump would otherwise throw.
    return QByteArray::fromStdString(request.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace core_protocol
