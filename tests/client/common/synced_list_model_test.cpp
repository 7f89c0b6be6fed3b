// A list model that follows new lists with row edits a view keeps its place through: the
// oldest dropped and the newest appended, keyed removals, insertions and changes in place, and a
// full removal and insertion only for a reordering; never a reset.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

#include "common/synced_list_model.h"
#include "support/qt_printers.h"

namespace {

struct Row {
    QString key;
    int value = 0;
    bool operator==(const Row&) const = default;
};

class Rows : public SyncedListModel<Row> {
public:
    explicit Rows(RowKey key = {}) : SyncedListModel(std::move(key)) {}
    QVariant data(const QModelIndex& index, int role) const override {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(rowAt(index).key) : QVariant();
    }
};

std::vector<Row> rows(std::initializer_list<const char*> keys) {
    std::vector<Row> out;
    for (const char* key : keys) {
        out.push_back({QString::fromLatin1(key)});
    }
    return out;
}

// Every signal the model sent, in order: "+first-last", "-first-last", "~first-last".
struct Edits {
    explicit Edits(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) { add('+', a, b); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) { add('-', a, b); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) { add('~', a.row(), b.row()); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { seen << QStringLiteral("reset"); });
    }
    void add(char kind, int a, int b) { seen << QString(QChar::fromLatin1(kind)) + QString::number(a) + u'-' + QString::number(b); }
    QStringList take() { return std::exchange(seen, {}); }
    QStringList seen;
};

TEST(SyncedListModel, ShiftsDropTheOldestAndAppendTheNewest) {
    Rows model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Edits edits(model);
    model.setRows(rows({"a", "b", "c"}));
    EXPECT_EQ(edits.take(), QStringList{"+0-2"});
    model.setRows(rows({"b", "c", "d", "e"}));
    EXPECT_EQ(edits.take(), (QStringList{"-0-0", "+2-3"}));
    model.setRows(rows({"b", "c", "d", "e"}));
    EXPECT_TRUE(edits.take().isEmpty());
    // Without keys anything else is a removal and an insertion of all, never a reset.
    model.setRows(rows({"c", "b"}));
    EXPECT_EQ(edits.take(), (QStringList{"-0-3", "+0-1"}));
    model.setRows({});
    EXPECT_EQ(edits.take(), QStringList{"-0-1"});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(SyncedListModel, KeyedRowsAreEditedWhereTheyStand) {
    Rows model([](const Row& row) { return row.key; });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Edits edits(model);
    model.setRows(rows({"a", "b", "c", "d"}));
    edits.take();

    std::vector<Row> next = rows({"a", "x", "c", "d", "y"});
    next[2].value = 7;
    model.setRows(next);
    EXPECT_EQ(edits.take(), (QStringList{"-1-1", "+1-1", "~2-2", "+4-4"}));
    EXPECT_EQ(model.rows(), next);

    // A reordering cannot be followed row by row.
    model.setRows(rows({"d", "a"}));
    EXPECT_EQ(edits.take(), (QStringList{"-0-4", "+0-1"}));
}

}  // namespace
