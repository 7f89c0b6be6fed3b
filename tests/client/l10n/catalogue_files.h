#pragma once

// What the catalogue tests of each language read: a catalogue file as compiled in, the texts of
// one entry, and key sets printed as text.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <string>

#include "l10n/intl/message_lookup.h"
#include "l10n/intl/messages_all.h"

namespace catalogue_files {

// "messages_<name>.json" from the resources, parsed; none when it is not there.
inline std::unique_ptr<MessageLookup> compiled(const QString& name) {
    const auto bytes = ResourceCatalogues().read(name);
    return bytes ? MessageLookup::parse(name, *bytes) : nullptr;
}

// Every text an entry can give: a plain text, a template, or each plural form.
inline QStringList forms(const MessageEntry& entry) {
    return entry.plural.isEmpty() ? QStringList{entry.text} : QStringList(entry.plural.values());
}

// A set of keys as one sorted line, so a difference reads as text.
inline std::string keyList(const QSet<QString>& keys) {
    QStringList sorted(keys.cbegin(), keys.cend());
    sorted.sort();
    return sorted.join(u' ').toStdString();
}

}  // namespace catalogue_files
