#include "pages/connections/tracker_info_list_model.h"

#include <QtCore/QStringList>

#include "pages/connections/tracker_info_texts.h"

namespace {

QStringList chainList(const TrackerInfo& info) { return QStringList(info.chains.begin(), info.chains.end()); }

}  // namespace

TrackerInfoListModel::TrackerInfoListModel(Clock& clock, const AppLocalizations& texts, QObject* parent)
    : SyncedListModel([](const TrackerInfo& info) { return info.id; }, parent), _clock(clock), _texts(texts) {}

QVariant TrackerInfoListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TrackerInfo& info = rowAt(index);
    switch (role) {
    case RecordIdRole:
        return info.id;
    case DescriptionRole:
        return TrackerInfoExt::desc(info);
    case SourceTextRole:
        return tracker_info_texts::sourceText(info, _clock, _texts);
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
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    const TrackerInfo& info = rows()[static_cast<std::size_t>(row)];
    QVariantList detailRows;
    for (const auto& [label, value] : tracker_info_texts::detailRows(info, _texts)) {
        detailRows.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
    }
    return {{QStringLiteral("rows"), detailRows}, {QStringLiteral("chains"), chainList(info)}};
}
