#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QSet>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "models/rule.h"

// A profile's added rules as the override page lists them, each with its tick. A new list is
// applied as removals, moves, inserts and changed rows, never as a reset.
class RulesListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the override page")

public:
    enum Role {
        // The rule id as decimal text (64-bit ids do not fit a QML number).
        RuleIdRole = Qt::UserRole + 1,
        // The rule text, shown as plain text.
        ValueRole,
        // The rule is in the selection.
        SelectedRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRules(std::vector<Rule> rules, const QSet<QString>& selection);
    const std::vector<Rule>& rules() const { return _rules; }

private:
    std::vector<Rule> _rules;
    QSet<QString> _selection;
};
