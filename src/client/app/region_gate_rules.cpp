/*
 * Stateless text helpers for the region gate: one splits a locale name, the others reduce a
 * connectivity report to a comparable key or a network type.
 */
#include "app/region_gate_rules.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>

#include "system/connectivity.h"

namespace region_gate_rules {
namespace {

// A script subtag is four letters ("Hant", "Hans"); a country two letters or three digits.
constexpr qsizetype REGION_SCRIPT_LENGTH = 4;

}  // namespace

UtilsExt::LocaleParts localeParts(const QString& name) {
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[_-]")), Qt::SkipEmptyParts);
    UtilsExt::LocaleParts result;
    if (parts.isEmpty()) {
        return result;
    }
    result.languageCode = parts.first();
    // "zh-Hans-CN" gives language zh, script Hans and country CN. Only the length decides, and a
    // later part of the same kind replaces an earlier one.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts.at(i).size() == REGION_SCRIPT_LENGTH) {
            result.scriptCode = parts.at(i);
        } else {
            result.countryCode = parts.at(i);
        }
    }
    return result;
}

QString regionNetworkKey(const ConnectivityReport& report) {
    QStringList names;
    for (const Connectivity kind : report) {
        if (kind == Connectivity::vpn) {
            continue;
        }
        names.append(enumNameText(kind));
    }
    // Sorting makes the key independent of the order in which the report lists its kinds; repeated
    // kinds are not merged.
    std::sort(names.begin(), names.end());
    return names.join(u',');
}

QString nextNetworkType(const QString& previous, const ConnectivityReport& report) {
    const QString type = gatewayNetworkType(report);
    return type == u"unknown" ? previous : type;
}

}  // namespace region_gate_rules
