/*
 * Reads a desktop entry into groups of lines, edits single keys and writes the result back. Each
 * line keeps its original text beside its parsed key, so comments, blank lines and unknown content
 * survive an edit. The first group is nameless and holds whatever precedes the first header; a
 * header is itself the keyless first line of its group. Values pass through in their escaped form,
 * and the DesktopExec functions convert between that form and plain arguments.
 */
#include "platform/linux/desktop_entry.h"

#include <QtCore/QStringView>

#include <algorithm>

namespace {

// Characters that need a backslash inside a quoted Exec argument.
constexpr QStringView EXEC_RESERVED = u"\"`$\\";
// Characters that make an Exec argument need quotes.
constexpr QStringView EXEC_NEEDS_QUOTES = u" \t\n\"'\\><~|&;$*?#()`%=";
// Field codes start with this; a literal one is written twice.
constexpr QChar FIELD_CODE = u'%';

// Undoes the string escapes of a desktop-entry value (\s \n \t \r \\).
QString unescapeString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // An unknown escape keeps both characters, which leaves sequences such as \" for the
            // quoting rules in split.
            out += c;
            out += next;
        }
    }
    return out;
}

}  // namespace

DesktopEntry DesktopEntry::parse(const QByteArray& bytes) {
    DesktopEntry entry;
    entry._groups.push_back(Group{});
    const QString text = QString::fromUtf8(bytes);
    const auto lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // Splitting "a\n" gives "a" and an empty string. Keeping the latter would make serialize
        // add a blank line on each round trip.
        if (i == lines.size() - 1 && line.isEmpty()) {
            break;  // the final line feed
        }
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            entry._groups.push_back(Group{trimmed.mid(1, trimmed.size() - 2), {Line{{}, line}}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Comments, blank lines and lines without a key before the equals sign are stored without
        // a key, so lookups pass them by while serialize still writes them.
        if (trimmed.startsWith(QLatin1Char('#')) || equals <= 0) {
            entry._groups.back().lines.push_back(Line{{}, line});
            continue;
        }
        entry._groups.back().lines.push_back(Line{line.left(equals).trimmed(), line});
    }
    return entry;
}

QByteArray DesktopEntry::serialize() const {
    QString out;
    for (const auto& group : _groups) {
        for (const auto& line : group.lines) {
            out += line.text;
            out += QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

DesktopEntry::Group* DesktopEntry::find(const QString& name) {
    for (auto& group : _groups) {
        // The nameless group can't be found by an empty name. If a name occurs twice, the first
        // group wins.
        if (!group.name.isEmpty() && group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

const DesktopEntry::Group* DesktopEntry::find(const QString& name) const {
    // The cast is sound because the other overload only searches and changes nothing.
    return const_cast<DesktopEntry*>(this)->find(name);
}

std::optional<QString> DesktopEntry::value(const QString& group, const QString& key) const {
    const auto* found = find(group);
    if (!found) {
        return std::nullopt;
    }
    for (const auto& line : found->lines) {
        if (line.key == key) {
            // Cut at the first equals sign, so "Exec=env A=1 app" gives "env A=1 app". Escapes are
            // left in place.
            return line.text.mid(line.text.indexOf(QLatin1Char('=')) + 1).trimmed();
        }
    }
    return std::nullopt;
}

void DesktopEntry::setValue(const QString& group, const QString& key, const QString& value) {
    auto* found = find(group);
    if (!found) {
        // An entry that was not made by parse may have no groups yet; the nameless one must still
        // come first.
        if (_groups.empty()) {
            _groups.push_back(Group{});
        }
        _groups.push_back(Group{group, {Line{{}, QLatin1Char('[') + group + QLatin1Char(']')}}});
        found = &_groups.back();
    }
    // The value is written as given, so the caller must have escaped it already. An existing key
    // keeps its place in the group.
    const QString text = key + QLatin1Char('=') + value;
    for (auto& line : found->lines) {
        if (line.key == key) {
            line.text = text;
            return;
        }
    }
    // After the group's last key, so blank lines and comments that close the group stay last.
    auto at = found->lines.end();
    for (auto it = found->lines.begin(); it != found->lines.end(); ++it) {
        // The header has no key but counts here, so in a group without keys the new line lands
        // right below the header and not above it.
        if (!it->key.isEmpty() || it == found->lines.begin()) {
            at = it + 1;
        }
    }
    found->lines.insert(at, Line{key, text});
}

void DesktopEntry::removeValue(const QString& group, const QString& key) {
    if (auto* found = find(group)) {
        // Removes every line with this key, not just the first. The header stays even when no key
        // is left, which hasKeys can tell.
        std::erase_if(found->lines, [&](const Line& line) { return line.key == key; });
    }
}

bool DesktopEntry::hasKeys(const QString& group) const {
    const auto* found = find(group);
    return found && std::any_of(found->lines.begin(), found->lines.end(), [](const Line& line) { return !line.key.isEmpty(); });
}

// Escapes in two layers, which split undoes in reverse order. A single backslash becomes two for
// the quoting and then four for the string value; a$ becomes "a\\$" and 5% becomes "5%%".
QString DesktopExec::quote(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (EXEC_RESERVED.contains(c)) {
            quoted += QLatin1Char('\\');
        }
        if (c == FIELD_CODE) {
            quoted += c;
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The value is also a desktop-entry string, whose own escape character is the backslash.
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString DesktopExec::quoteIfNeeded(const QString& argument) {
    // An empty argument must be quoted, or it would vanish between its neighbours.
    const bool plain = !argument.isEmpty() && std::none_of(argument.begin(), argument.end(), [](QChar c) {
        return EXEC_NEEDS_QUOTES.contains(c);
    });
    return plain ? argument : quote(argument);
}

// Breaks an Exec value into arguments, or returns none when a quote is left open. Quoted and
// unquoted pieces that touch form one argument: app "a b"c %u gives app, a bc and %u, the field
// code being left unexpanded.
std::optional<QStringList> DesktopExec::split(const QString& value) {
    const QString text = unescapeString(value);
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Kept apart from current being empty, so that "" counts as an empty argument while a run of
    // blanks adds none.
    bool hasArgument = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Tested before the quote state, because a doubled percent sign means one literal sign
        // both inside and outside quotes.
        if (c == FIELD_CODE && i + 1 < text.size() && text[i + 1] == FIELD_CODE) {
            current += c;
            hasArgument = true;
            ++i;
            continue;
        }
        if (inQuotes) {
            // Inside quotes a backslash is dropped only before a reserved character; before any
            // other it stays as text.
            if (c == QLatin1Char('\\') && i + 1 < text.size() && EXEC_RESERVED.contains(text[i + 1])) {
                current += text[++i];
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            hasArgument = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (hasArgument) {
                arguments << current;
                current.clear();
                hasArgument = false;
            }
        } else {
            current += c;
            hasArgument = true;
        }
    }
    if (inQuotes) {
        return std::nullopt;
    }
    // The last argument has no blank after it to end it, so it is added here.
    if (hasArgument) {
        arguments << current;
    }
    return arguments;
}
