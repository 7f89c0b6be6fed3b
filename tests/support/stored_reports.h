#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include "common/json_value.h"
#include "storage/preferences.h"
#include "telemetry/client_report_outbox.h"

// A stored list of the client-report outbox as the preferences file holds it (the steps by
// default, or the crash reports), oldest first; empty when nothing readable is stored.
inline QList<Json> storedReports(const Preferences& preferences, const char* key = ClientReportOutbox::EVENTS_KEY) {
    QList<Json> rows;
    const std::optional<QString> text = preferences.getString(QString::fromLatin1(key));
    const Json list = text ? Json::parse(text->toStdString(), nullptr, false) : Json();
    if (list.is_array()) {
        for (const Json& row : list) {
            rows.append(row);
        }
    }
    return rows;
}

// A text field of a stored row; empty when it is missing or not a text.
inline QString reportText(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A funnel row as "trigger step outcome".
inline QString funnelRowText(const Json& row) {
    const auto detail = row.find("detail");
    const QString trigger = detail != row.end() && detail->is_object() ? reportText(*detail, "trigger") : QString();
    return trigger + u' ' + reportText(row, "step") + u' ' + reportText(row, "outcome");
}
