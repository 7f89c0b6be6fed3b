/*
 * Reads the core's connection answer into records, words single connections for display and
 * filters the list for the views. The filter takes its keywords and query from the state and
 * returns copies, leaving the state as it was.
 */
#include "models/tracker_info.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace TrackerInfoExt {

QString progressText(const TrackerInfo& info) {
    QString text = info.metadata.process;
    if (info.metadata.uid != 0) {
        text += u'(' + QString::number(info.metadata.uid) + u')';
    }
    return text.trimmed();
}

QString desc(const TrackerInfo& info) {
    QStringList where;
    for (const auto& part : {info.metadata.host, info.metadata.destinationIP}) {
        if (!part.isEmpty()) {
            where.append(part);
        }
    }
    return info.metadata.network + QStringLiteral("://") + where.join(u'/') + u':' + info.metadata.destinationPort;
}

std::optional<std::vector<TrackerInfo>> connectionsOfAnswer(const Json& answer) {
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto list = answer.find("connections");
    // No connections is a valid answer and gives an empty list, which callers can tell apart from
    // none, the sign of an unreadable answer.
    if (list == answer.end() || list->is_null()) {
        return std::vector<TrackerInfo>{};
    }
    if (!list->is_array()) {
        return std::nullopt;
    }
    try {
        return record::read<std::vector<TrackerInfo>>(*list);
    } catch (const RecordError&) {
        return std::nullopt;
    }
}

}  // namespace TrackerInfoExt

namespace TrackerInfosStateExt {

std::vector<TrackerInfo> list(const TrackerInfosState& state) {
    const QString untrimmed = state.query.toLower();
    const QString query = untrimmed.trimmed();
    std::vector<TrackerInfo> out;
    for (const auto& info : state.trackerInfos) {
        const auto& meta = info.metadata;
        // Keywords must match a whole name, case included, unlike the query; without keywords this
        // holds for every connection.
        const bool keywordsMatch = std::ranges::all_of(state.keywords, [&](const QString& k) {
            return k == meta.process || std::ranges::find(info.chains, k) != info.chains.end();
        });
        if (!keywordsMatch) {
            continue;
        }
        QString chains;
        for (const auto& chain : info.chains) {
            chains += chain;
        }
        // Both sides are in lower case, so case does not count. An empty query is contained in any
        // text, so then only the keywords filter.
        if (meta.network.toLower().contains(query) || meta.host.toLower().contains(query) ||
            meta.destinationIP.toLower().contains(untrimmed) || meta.process.toLower().contains(query) ||
            chains.toLower().contains(query)) {
            out.push_back(info);
        }
    }
    return out;
}

}  // namespace TrackerInfosStateExt
