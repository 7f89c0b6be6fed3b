/*
 * Lists rules with their ticks and brings the rows to a new list in small steps. setRules first
 * drops the rows whose id is gone, then walks the new list from the front, so that after step i
 * the rows 0 to i match it. Rules are matched by id, and ticks are looked up by the id's decimal
 * text.
 */
#include "pages/override/rules_list_model.h"

#include <algorithm>

int RulesListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(_rules.size()); }

QVariant RulesListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Rule& rule = _rules[static_cast<std::size_t>(index.row())];
    switch (role) {
    case RuleIdRole:
        return QString::number(rule.id);
    case ValueRole:
        return rule.value;
    case SelectedRole:
        return _selection.contains(QString::number(rule.id));
    default:
        return {};
    }
}

QHash<int, QByteArray> RulesListModel::roleNames() const {
    return {{RuleIdRole, "ruleId"}, {ValueRole, "value"}, {SelectedRole, "selected"}};
}

void RulesListModel::setRules(std::vector<Rule> rules, const QSet<QString>& selection) {
    // The old selection is kept to find rows whose tick changed while the rule itself did not.
    const QSet<QString> before = std::exchange(_selection, selection);
    const auto holds = [&rules](qint64 id) { return std::ranges::any_of(rules, [id](const Rule& r) { return r.id == id; }); };
    // Going backwards keeps the indexes still to be visited valid after an erase.
    for (int i = static_cast<int>(_rules.size()) - 1; i >= 0; --i) {
        if (!holds(_rules[static_cast<std::size_t>(i)].id)) {
            beginRemoveRows({}, i, i);
            _rules.erase(_rules.begin() + i);
            endRemoveRows();
        }
    }
    for (int i = 0; i < static_cast<int>(rules.size()); ++i) {
        Rule& next = rules[static_cast<std::size_t>(i)];
        // Rows before i are already placed. From A, B, C to C, A, B, row 2 moves to 0, and A and B
        // are then found in place at 1 and 2.
        const auto found = std::find_if(_rules.begin() + i, _rules.end(), [&next](const Rule& r) { return r.id == next.id; });
        if (found == _rules.end()) {
            beginInsertRows({}, i, i);
            _rules.insert(_rules.begin() + i, std::move(next));
            endInsertRows();
            continue;
        }
        const int at = static_cast<int>(found - _rules.begin());
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            Rule moved = std::move(*found);
            _rules.erase(found);
            _rules.insert(_rules.begin() + i, std::move(moved));
            endMoveRows();
        }
        Rule& shown = _rules[static_cast<std::size_t>(i)];
        const QString id = QString::number(shown.id);
        if (!(shown == next) || before.contains(id) != _selection.contains(id)) {
            shown = std::move(next);
            emit dataChanged(index(i), index(i));
        }
    }
}
