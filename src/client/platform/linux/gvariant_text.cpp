/*
 * Converts between Qt strings and the GVariant text of strings and string arrays. The writers
 * quote and escape, and the array writer builds on the single-string one. The parsers share
 * readQuoted(), which walks the text by a position passed by reference, and they accept a text
 * only when it is used up to its last character.
 */
#include "platform/linux/gvariant_text.h"

namespace {

// Reads one quoted string at `pos`, moving `pos` past it.
std::optional<QString> readQuoted(const QString& text, qsizetype& pos) {
    if (pos >= text.size() || (text[pos] != u'\'' && text[pos] != u'"')) {
        return std::nullopt;
    }
    // The opening character decides which one closes the string, so "b'c" in double quotes keeps
    // its single quote.
    const QChar quote = text[pos++];
    QString out;
    while (pos < text.size()) {
        const QChar c = text[pos++];
        if (c == quote) {
            return out;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (pos >= text.size()) {
            return std::nullopt;
        }
        const QChar e = text[pos++];
        switch (e.unicode()) {
        case 'a': out += QChar(0x07); break;
        case 'b': out += QChar(0x08); break;
        case 'f': out += QChar(0x0c); break;
        case 'n': out += QChar(0x0a); break;
        case 'r': out += QChar(0x0d); break;
        case 't': out += QChar(0x09); break;
        case 'v': out += QChar(0x0b); break;
        case 'u':
        case 'U': {
            const qsizetype digits = e == u'u' ? 4 : 8;
            bool ok = false;
            const uint code = text.mid(pos, digits).toUInt(&ok, 16);
            if (!ok || pos + digits > text.size()) {
                return std::nullopt;
            }
            pos += digits;
            const char32_t codePoint = code;
            // A code point above U+FFFF becomes two QChars, such as the one from \U0001f600.
            out += QString::fromUcs4(&codePoint, 1);
            break;
        }
        default: out += e;  // \\, \', \" and any other escaped character stand for themselves
        }
    }
    // The text ended before the closing quote.
    return std::nullopt;
}

void skipBlanks(const QString& text, qsizetype& pos) {
    while (pos < text.size() && text[pos].isSpace()) {
        ++pos;
    }
}

}  // namespace

QString gvariantString(const QString& value) {
    QString out(u'\'');
    for (const QChar c : value) {
        if (c == u'\\' || c == u'\'') {
            out += u'\\';
            out += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + u'\'';
}

QString gvariantStringArray(const QStringList& values) {
    if (values.isEmpty()) {
        // An empty array has no element to take the type from, so the type is written out.
        return QStringLiteral("@as []");
    }
    QStringList items;
    for (const auto& value : values) {
        items << gvariantString(value);
    }
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

std::optional<QString> parseGVariantString(const QByteArray& text) {
    const QString trimmed = QString::fromUtf8(text).trimmed();
    qsizetype pos = 0;
    auto value = readQuoted(trimmed, pos);
    if (!value || pos != trimmed.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<QStringList> parseGVariantStringArray(const QByteArray& text) {
    QString trimmed = QString::fromUtf8(text).trimmed();
    if (trimmed.startsWith(QStringLiteral("@as"))) {
        trimmed = trimmed.mid(3).trimmed();
    }
    qsizetype pos = 0;
    if (!trimmed.startsWith(u'[')) {
        return std::nullopt;
    }
    ++pos;
    QStringList out;
    skipBlanks(trimmed, pos);
    if (pos < trimmed.size() && trimmed[pos] == u']') {
        return ++pos == trimmed.size() ? std::optional<QStringList>(out) : std::nullopt;
    }
    while (true) {
        // Each round reads one item and then needs a comma or the closing bracket. After a comma
        // another item must follow, so ['a',] gives none.
        skipBlanks(trimmed, pos);
        const auto item = readQuoted(trimmed, pos);
        if (!item) {
            return std::nullopt;
        }
        out << *item;
        skipBlanks(trimmed, pos);
        if (pos >= trimmed.size()) {
            return std::nullopt;
        }
        const QChar next = trimmed[pos++];
        if (next == u']') {
            return pos == trimmed.size() ? std::optional<QStringList>(out) : std::nullopt;
        }
        if (next != u',') {
            return std::nullopt;
        }
    }
}
