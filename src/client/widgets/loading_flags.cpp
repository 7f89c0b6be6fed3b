/*
 * Looks up a loading flag by its tag name and hands QML a holder that carries the flag's value as
 * a QVariant.
 */
#include "widgets/loading_flags.h"

#include <QtQml/QQmlEngine>

#include "common/enum_names.h"
#include "providers/app_cells.h"
#include "providers/cell_holder.h"

LoadingFlags::LoadingFlags(ProviderContainer& state, QObject* parent) : QObject(parent), _state(state) {}

CellHolder* LoadingFlags::watch(const QString& tag) {
    const auto loadingTag = enumFromName<LoadingTag>(tag.toStdString());
    if (!loadingTag) {
        return nullptr;
    }
    auto holder = CellHolder::hold(_state, loadingProvider(*loadingTag), [](bool value) { return QVariant(value); });
    // Marked before release() gives up the C++ ownership, so the garbage collector deletes the
    // holder.
    QQmlEngine::setObjectOwnership(holder.get(), QQmlEngine::JavaScriptOwnership);
    return holder.release();
}
