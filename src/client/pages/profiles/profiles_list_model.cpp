/*
 * Holds the profile cards and turns each new list into the smallest needed row changes as it walks
 * it. setRows removes rows whose profile id is gone, then places, inserts or refreshes one row per
 * step, leaving rows 0 to i final after step i. data reads the stored rows, so a view sees each
 * step between its begin and end calls.
 */
#include "pages/profiles/profiles_list_model.h"

#include <QtCore/QVariantMap>

#include <algorithm>

#include "common/string_extension.h"
#include "pages/profiles/profiles_rules.h"

int ProfilesListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant ProfilesListModel::data(const QModelIndex& index, int role) const {
    // Rejects an index that is invalid, out of range or from another model before it is used on
    // the vector.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    const Profile& p = row.profile;
    switch (role) {
    case ProfileIdRole:
        return profiles_rules::idText(p.id);
    case LabelRole:
        return StringExtension::shownName(ProfileExtension::realLabel(p));
    case IsUrlRole:
        return !p.url.isEmpty();
    case SelectedRole:
        return row.selected;
    case UpdatingRole:
        return row.updating;
    case LastUpdateRole:
        return row.lastUpdate;
    case SubscriptionRole:
        if (p.url.isEmpty() || !p.subscriptionInfo) {
            // A null pointer reaches QML as null, where an empty QVariant would arrive as
            // undefined.
            return QVariant::fromValue(nullptr);
        }
        return QVariantMap{{QStringLiteral("upload"), p.subscriptionInfo->upload},
                           {QStringLiteral("download"), p.subscriptionInfo->download},
                           {QStringLiteral("total"), p.subscriptionInfo->total},
                           {QStringLiteral("expire"), p.subscriptionInfo->expire}};
    case MenuRole:
        return profiles_rules::menuEntries(p);
    default:
        return {};
    }
}

QHash<int, QByteArray> ProfilesListModel::roleNames() const {
    return {{ProfileIdRole, "profileId"}, {LabelRole, "label"},           {IsUrlRole, "isUrl"},
            {SelectedRole, "selected"},   {UpdatingRole, "updating"},     {LastUpdateRole, "lastUpdate"},
            {SubscriptionRole, "subscription"}, {MenuRole, "menu"}};
}

void ProfilesListModel::setRows(std::vector<Row> rows) {
    const auto holds = [&rows](qint64 id) { return std::ranges::any_of(rows, [id](const Row& r) { return r.profile.id == id; }); };
    // From the back, so an erase does not shift rows still to be checked.
    for (int i = static_cast<int>(_rows.size()) - 1; i >= 0; --i) {
        if (!holds(_rows[static_cast<std::size_t>(i)].profile.id)) {
            beginRemoveRows({}, i, i);
            _rows.erase(_rows.begin() + i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        Row& next = rows[static_cast<std::size_t>(i)];
        const auto found = std::find_if(_rows.begin() + i, _rows.end(), [&next](const Row& r) { return r.profile.id == next.profile.id; });
        const int at = static_cast<int>(found - _rows.begin());
        if (found == _rows.end()) {
            beginInsertRows({}, i, i);
            _rows.insert(_rows.begin() + i, std::move(next));
            endInsertRows();
            // next was moved from, so it must not reach the comparison below.
            continue;
        }
        if (at != i) {
            // The row sits below i, so it moves up. For at 3 and i 1, the old rows 1 and 2 become
            // 2 and 3; erasing row 3 first leaves the insert position 1 unchanged.
            beginMoveRows({}, at, at, {}, i);
            Row moved = std::move(*found);
            _rows.erase(found);
            _rows.insert(_rows.begin() + i, std::move(moved));
            endMoveRows();
        }
        Row& shown = _rows[static_cast<std::size_t>(i)];
        // The comparison covers the profile, both flags and the age text, so an unchanged card is
        // not refreshed.
        if (!(shown == next)) {
            shown = std::move(next);
            emit dataChanged(index(i), index(i));
        }
    }
}
