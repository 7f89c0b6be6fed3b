#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

// A file in the freedesktop "desktop entry" format ([Group] headers, Key=Value lines), such as
// an application's .desktop file or mimeapps.list. Lines it does not change (comments, other
// groups, other keys) are written back as they were read.
class DesktopEntry {
public:
    static DesktopEntry parse(const QByteArray& bytes);
    QByteArray serialize() const;

    // The raw value (escapes left in place), none when the key is missing.
    std::optional<QString> value(const QString& group, const QString& key) const;
    // Replaces the key's value in place, or appends the key to the group (created at the end).
    void setValue(const QString& group, const QString& key, const QString& value);
    void removeValue(const QString& group, const QString& key);
    bool hasKeys(const QString& group) const;

private:
    struct Line {
        QString key;  // empty for a comment, a blank line or a group header
        QString text;
    };
    struct Group {
        QString name;  // empty for the lines before the first header
        std::vector<Line> lines;
    };
    Group* find(const QString& name);
    const Group* find(const QString& name) const;

    std::vector<Group> _groups;
};

namespace DesktopExec {
// One argument of an Exec line: in double quotes, with ", `, $ and \ escaped, then escaped
// again as a desktop-entry string (\ doubled).
QString quote(const QString& argument);
// The argument as it is when it holds nothing the Exec syntax reserves, else quote().
QString quoteIfNeeded(const QString& argument);
// The arguments of an Exec value as the desktop launches them (escapes and quotes removed);
// none for an unbalanced quote.
std::optional<QStringList> split(const QString& value);
}  // namespace DesktopExec
