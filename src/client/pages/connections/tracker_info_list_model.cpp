/*
 * Serves the connection rows to QML, building each text from the stored TrackerInfo when its role
 * is asked for, and composes the detail sheet's map on demand. Descriptions, source texts, chain
 * names and detail values pass through StringExtension::shownName on their way to the view. The
 * connection's id is the key handed to the base model for its rows.
 */
#include "pages/connections/tracker_info_list_model.h"

#include <QtCore/QStringList>

#include "common/string_extension.h"
#include "pages/connections/tracker_info_texts.h"

namespace {

// The chain's group and node names come from the subscription.
QStringList chainList(const TrackerInfo& info) {
    QStringList chains;
    chains.reserve(static_cast<qsizetype>(info.chains.size()));
    for (const QString& name : info.chains) {
        chains << StringExtension::shownName(name);
    }
    return chains;
}

}  // namespace

TrackerInfoListModel::TrackerInfoListModel(Clock& clock, const AppLocalizations& texts, QObject* parent)
    : SyncedListModel([](const TrackerInfo& info) { return info.id; }, parent), _clock(clock), _texts(texts) {}

QVariant TrackerInfoListModel::data(const QModelIndex& index, int role) const {
    // Turns away an index that is invalid, out of range or from another model, and one with a
    // parent, since the list is flat; rowAt therefore gets an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TrackerInfo& info = rowAt(index);
    switch (role) {
    case RecordIdRole:
        return info.id;
    case DescriptionRole:
        return StringExtension::shownName(TrackerInfoExt::desc(info));
    case SourceTextRole:
        // Computed anew at each read, so the age is measured against the clock at that moment.
        return StringExtension::shownName(tracker_info_texts::sourceText(info, _clock, _texts));
    case ChainsRole:
        return chainList(info);
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackerInfoListModel::roleNames() const {
    return {{RecordIdRole, "recordId"}, {DescriptionRole, "description"}, {SourceTextRole, "sourceText"}, {ChainsRole, "chains"}};
}

QVariantMap TrackerInfoListModel::detail(int row) const {
    // A row number held by the view can outlive its row when a refresh shortens the list.
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    const TrackerInfo& info = rows()[static_cast<std::size_t>(row)];
    QVariantList detailRows;
    for (const auto& [label, value] : tracker_info_texts::detailRows(info, _texts)) {
        detailRows.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), StringExtension::shownName(value)}});
    }
    return {{QStringLiteral("rows"), detailRows}, {QStringLiteral("chains"), chainList(info)}};
}
