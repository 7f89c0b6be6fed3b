#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <any>
#include <memory>
#include <vector>

#include "providers/cell.h"
#include "providers/provider.h"

// The observable state container: the live cells, by provider name, and the seeds given at
// creation. All use is on the event loop.
//
// Contract: a cell is made on first use from its override's seed or else its own build; a cell
// that is not kept is dropped once its last watcher or listener goes (one made by a plain read
// is dropped on the next turn of the loop unless someone watches it by then).
class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    template <typename N>
    N& notifier(const Provider<N>& provider) {
        return *obtain(provider);
    }

    template <typename N>
    typename N::ValueType read(const Provider<N>& provider) {
        return obtain(provider)->value();
    }

    template <typename N>
    Subscription watch(const Provider<N>& provider, std::function<void()> watcher) {
        return obtain(provider)->watch(std::move(watcher));
    }

    template <typename N>
    Subscription listen(const Provider<N>& provider, typename N::Listener listener) {
        return obtain(provider)->listen(std::move(listener));
    }

    // Whether a cell of that name is live now.
    bool contains(const QString& name) const { return _cells.contains(name); }
    const std::vector<Override>& overrides() const { return _overrides; }

private:
    friend class CellNode;

    template <typename N>
    std::shared_ptr<N> obtain(const Provider<N>& provider) {
        if (auto found = _cells.constFind(provider.name); found != _cells.cend()) {
            return std::static_pointer_cast<N>(*found);
        }
        std::shared_ptr<N> cell = provider.create();
        place(cell, provider.name, provider.lifetime == CellLifetime::kept);
        if (const Override* seed = findOverride(provider.name)) {
            cell->seed(std::any_cast<typename N::ValueType>(seed->seed()));
        } else {
            cell->seed(cell->build());
        }
        startCell(*cell);
        return cell;
    }

    void place(const std::shared_ptr<CellNode>& cell, const QString& name, bool keep);
    void startCell(CellNode& cell);
    const Override* findOverride(const QString& name) const;
    void dropIfUnobserved(const QString& name);

    std::vector<Override> _overrides;
    QHash<QString, std::shared_ptr<CellNode>> _cells;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _destroying = false;
};
