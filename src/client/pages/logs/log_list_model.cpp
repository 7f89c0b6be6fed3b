/*
 * Answers QML's role reads for the log rows from the entries the base class holds, working out the
 * level's name and colour at each read.
 */
#include "pages/logs/log_list_model.h"

#include <QtGui/QColor>

#include "common/enum_names.h"
#include "theme/color.h"

LogListModel::LogListModel(QObject* parent) : SyncedListModel({}, parent) {}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // A stale or foreign index ends here with an empty value, before rowAt uses it to reach an
    // entry.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Log& entry = rowAt(index);
    switch (role) {
    case PayloadRole:
        return entry.payload;
    case LevelNameRole:
        return enumNameText(entry.logLevel);
    case LevelColorRole: {
        const std::optional<QRgb> colour = LogLevelExt::color(entry.logLevel);
        // An invalid QVariant reaches QML as undefined, which a delegate can tell from a colour.
        return colour ? QVariant(QColor::fromRgba(*colour)) : QVariant();
    }
    case DateTimeRole:
        return entry.dateTime;
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    return {{PayloadRole, "payload"}, {LevelNameRole, "levelName"}, {LevelColorRole, "levelColor"}, {DateTimeRole, "dateTime"}};
}
