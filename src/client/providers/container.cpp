/*
 * Places new cells in the container, finds their seeds and drops cells nobody observes. The
 * header's obtain() calls place(), seeds the cell and then calls startCell(); later
 * removeObserver() leads to dropIfUnobserved().
 */
#include "providers/container.h"

#include <QtCore/QTimer>

void CellNode::removeObserver() {
    --_observers;
    if (_observers == 0 && !_keep && _container != nullptr) {
        _container->dropIfUnobserved(_name);
    }
}

ProviderContainer::ProviderContainer(std::vector<Override> overrides) : _overrides(std::move(overrides)) {}

ProviderContainer::~ProviderContainer() {
    // The flag is set first, then the map is emptied and the cells are cut off from the container,
    // so that cells letting go of each other while they are destroyed change nothing here.
    _destroying = true;
    *_alive = false;
    auto cells = std::move(_cells);
    _cells.clear();
    for (const auto& cell : cells) {
        cell->_container = nullptr;
    }
    cells.clear();
}

void ProviderContainer::place(const std::shared_ptr<CellNode>& cell, const QString& name, bool keep) {
    cell->_container = this;
    cell->_name = name;
    cell->_keep = keep;
    _cells.insert(name, cell);
    if (!keep) {
        // A cell made by a plain read goes again unless someone watches it by the next turn.
        std::weak_ptr<bool> alive = _alive;
        QTimer::singleShot(0, [this, alive, name] {
            if (auto flag = alive.lock(); flag && *flag) {
                dropIfUnobserved(name);
            }
        });
    }
}

void ProviderContainer::startCell(CellNode& cell) { cell.attach(); }

// The first entry of a name wins; with none the cell starts from its own build().
const Override* ProviderContainer::findOverride(const QString& name) const {
    for (const auto& entry : _overrides) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

void ProviderContainer::dropIfUnobserved(const QString& name) {
    if (_destroying) {
        return;
    }
    auto found = _cells.find(name);
    if (found == _cells.end() || (*found)->_observers > 0 || (*found)->_keep) {
        return;
    }
    std::shared_ptr<CellNode> cell = *found;  // destroyed after it left the map: it may drop others
    _cells.erase(found);
    cell->_container = nullptr;
}
