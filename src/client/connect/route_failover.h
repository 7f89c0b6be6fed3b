#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// One route of a logical node, as the subscription names it: "__wr:<type>:<id>:<key>". The
// routes of one node share type and id and differ in key; a Selector group whose members are
// route entries is the node.
struct WrRouteName {
    static constexpr auto PREFIX = "__wr:";

    QString type;  // lower-case letters and digits
    qint64 id = 0;  // above 0
    QString key;   // lower-case letters, digits and "-"

    // True for a name that starts with the prefix, valid or not.
    static bool isInternal(const QString& name);
    // The record of a valid route entry name; none for anything else (an id that does not fit
    // 64 bits included).
    static std::optional<WrRouteName> decode(const QString& name);
    QString encode() const;

    bool operator==(const WrRouteName&) const = default;
};

// The routes of `entries`, in their order, that share the selected entry's type and id under
// another key, without the selected entry itself and the `tried` ones; empty when the selected
// entry does not decode.
QStringList siblingRouteEntries(const QString& selected, const QStringList& entries, const QSet<QString>& tried);
