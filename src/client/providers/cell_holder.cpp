/*
 * Converts optional ids for QML; 0 becomes "0", not null.
 */
#include "providers/cell_holder.h"

QVariant idToVariant(std::optional<qint64> id) { return id ? QVariant(QString::number(*id)) : QVariant(); }
