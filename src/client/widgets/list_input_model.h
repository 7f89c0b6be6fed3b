#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QSet>
#include <QtCore/QStringList>

// The list a ListInputPage edits: a copy of the list it opened with, a selection, and the
// refusal of a text already in the list (the page words it). Selection is by row.
class ListInputModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems NOTIFY itemsChanged)
    // The list differs from the one it opened with: Reset is offered.
    Q_PROPERTY(bool changed READ changed NOTIFY itemsChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)

public:
    enum Role {
        TextRole = Qt::UserRole + 1,  // the entry's text
        SelectedRole,                 // whether the entry is selected
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QStringList items() const { return _items; }
    // Starts over with `items` as both the list and what Reset returns to.
    void setItems(const QStringList& items);
    bool changed() const { return _items != _original; }
    int selectedCount() const { return static_cast<int>(_selected.size()); }

    // Whether `text` is already in the list other than as the entry at `row` (-1: a new entry),
    // so cannot be that entry.
    Q_INVOKABLE bool taken(const QString& text, int row = -1) const;
    // Adds `text` at the end; false when refused.
    Q_INVOKABLE bool add(const QString& text);
    // Replaces the entry at `row`; false when refused.
    Q_INVOKABLE bool edit(int row, const QString& text);
    Q_INVOKABLE void toggleSelected(int row);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void move(int from, int to);
    // Back to the list it opened with.
    Q_INVOKABLE void reset();
    // A leave request: with a selection, clears it and stays (false); else true.
    Q_INVOKABLE bool leave();

signals:
    void itemsChanged();
    void selectionChanged();

private:
    void rowChanged(int row);

    QStringList _items;
    QStringList _original;
    QSet<int> _selected;
};
