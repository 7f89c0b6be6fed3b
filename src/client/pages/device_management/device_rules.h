#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"
#include "l10n/copy_table.h"

// What the device management page reads of the back end's device maps and the texts of its own
// four-language table. Pure.

// One device's card, as read from its map.
struct DeviceRow {
    QString installId;     // empty: the device cannot be signed out
    QString title;         // "device_name", else "platform", else "Device"
    bool current = false;  // only a boolean true counts
    QString seenLine;      // "platform", two spaces, "last_seen_at" as sent
    QString ipLine;        // "IP: " and the address, or "Unknown"
    QString geoLine;       // "Location: " and the place, or "Unknown"
    QString dialogName;    // "device_name", else "platform", else "this device"

    bool operator==(const DeviceRow&) const = default;
};

namespace device_rules {

copy_table::CopyLanguage languageOf(const QString& locale);
// The text of `key` in the page's table ("title", "empty", "failed", ...).
QString tr(const char* key, copy_table::CopyLanguage language);

// A device map's card; a value that is no object reads as a map without keys.
DeviceRow readDevice(const Json& device, copy_table::CopyLanguage language);
// The cards of a list of device maps, in order, entries that are no object left out; none when
// `devices` is no list. Never raises.
std::optional<QList<DeviceRow>> readDeviceRows(const Json& devices, copy_table::CopyLanguage language);

// "2 authorized device(s)" and its translations.
QString countText(qsizetype count, copy_table::CopyLanguage language);
// The confirmation's text for the device of `row`.
QString confirmText(const DeviceRow& row, copy_table::CopyLanguage language);

}  // namespace device_rules
