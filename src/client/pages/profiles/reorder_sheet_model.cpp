#include "pages/profiles/reorder_sheet_model.h"

#include "common/string_extension.h"
#include "pages/profiles/profiles_rules.h"

#include <algorithm>

ReorderSheetModel::ReorderSheetModel(std::vector<Profile> profiles, Save save, QObject* parent)
    : QAbstractListModel(parent), _profiles(std::move(profiles)), _save(std::move(save)) {}

int ReorderSheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_profiles.size());
}

QVariant ReorderSheetModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Profile& p = _profiles[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ProfileIdRole:
        return profiles_rules::idText(p.id);
    case LabelRole:
        return StringExtension::shownName(ProfileExtension::realLabel(p));
    default:
        return {};
    }
}

QHash<int, QByteArray> ReorderSheetModel::roleNames() const { return {{ProfileIdRole, "profileId"}, {LabelRole, "label"}}; }

void ReorderSheetModel::move(int from, int to) {
    const int count = rowCount();
    if (from < 0 || from >= count || to < 0 || to > count) {
        return;
    }
    const int target = profiles_rules::reorderTarget(from, to);
    if (target == from) {
        return;
    }
    // Qt's move takes the destination before the row is taken out, as the list reports it.
    beginMoveRows({}, from, from, {}, to);
    Profile moved = std::move(_profiles[static_cast<std::size_t>(from)]);
    _profiles.erase(_profiles.begin() + from);
    _profiles.insert(_profiles.begin() + target, std::move(moved));
    endMoveRows();
}

void ReorderSheetModel::dropAt(int from, int landing) {
    const int last = rowCount() - 1;
    const int to = std::clamp(landing, 0, last);
    move(from, to > from ? to + 1 : to);
}

void ReorderSheetModel::save() {
    emit closeRequested();
    if (_save) {
        _save(_profiles);
    }
}
