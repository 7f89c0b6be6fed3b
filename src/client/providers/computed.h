#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "providers/container.h"

// A cell computed from other cells.
//
// Contract: compute() reads its inputs through the scope: watch() for a whole cell, select() for
// a part of one. The cell is computed again only when a watched cell notifies or a selected part
// differs (by ==) from the part it had; its own watchers hear of the result only when it differs.
// The inputs stay observed while the computed cell lives.
class ComputeScope {
public:
    // `previous`: the scope of the cell's last computation, whose watches this one takes over
    // instead of registering them again.
    explicit ComputeScope(ProviderContainer& container, std::function<void()> invalidate, ComputeScope* previous = nullptr)
        : _container(container), _invalidate(std::move(invalidate)), _previous(previous) {}

    template <typename N>
    typename N::ValueType watch(const Provider<N>& provider) {
        if (!takeOverWatch(provider.name)) {
            auto invalidate = _invalidate;
            _watches.push_back({provider.name, _container.watch(provider, [invalidate] { invalidate(); })});
        }
        return _container.read(provider);
    }

    template <typename N, typename Selector>
    auto select(const Provider<N>& provider, Selector selector) {
        using Value = typename N::ValueType;
        auto invalidate = _invalidate;
        _subscriptions.push_back(
            _container.listen(provider, [invalidate, selector](const Value& previous, const Value& next) {
                if (!(selector(previous) == selector(next))) {
                    invalidate();
                }
            }));
        return selector(_container.read(provider));
    }

    // The computation is over: what it did not take over goes with the previous scope.
    void finish() { _previous = nullptr; }
    // The computation failed: the previous scope gets back what was taken from it.
    void giveBack() {
        if (_previous) {
            for (auto& watch : _watches) {
                if (watch.fromPrevious) {
                    _previous->_watches.push_back(std::move(watch));
                }
            }
            _previous = nullptr;
        }
    }

private:
    struct Watch {
        QString name;
        Subscription subscription;
        bool fromPrevious = false;
    };

    bool takeOverWatch(const QString& name) {
        if (!_previous) {
            return false;
        }
        auto& old = _previous->_watches;
        const auto found = std::find_if(old.begin(), old.end(), [&](const Watch& w) { return w.subscription.active() && w.name == name; });
        if (found == old.end()) {
            return false;
        }
        _watches.push_back({name, std::move(found->subscription), true});
        return true;
    }

    ProviderContainer& _container;
    std::function<void()> _invalidate;
    ComputeScope* _previous;
    std::vector<Watch> _watches;
    std::vector<Subscription> _subscriptions;
};

template <typename T, typename Equality = DefaultEquality>
class Computed : public Cell<T, Equality> {
public:
    T build() final { return run(); }

protected:
    virtual T compute(ComputeScope& scope) = 0;

private:
    T run() {
        std::weak_ptr<CellNode> weak = this->weak_from_this();
        // The last computation's scope is held here until the new one is in place: the new inputs
        // are observed before the old ones are let go, so none is dropped between; and a
        // computation started from inside this one (an input that changes meanwhile) finds no
        // scope to take over from.
        std::unique_ptr<ComputeScope> previous = std::move(_scope);
        auto scope = std::make_unique<ComputeScope>(
            this->container(),
            [weak] {
                if (auto self = weak.lock()) {
                    auto* cell = static_cast<Computed*>(self.get());
                    cell->setValue(cell->run());
                }
            },
            previous.get());
        try {
            T result = compute(*scope);
            scope->finish();
            _scope = std::move(scope);
            return result;
        } catch (...) {
            scope->giveBack();
            _scope = std::move(previous);
            throw;
        }
    }

    std::unique_ptr<ComputeScope> _scope;
};

// A computed cell made from a function, for cells without operations of their own.
template <typename T, typename Equality = DefaultEquality>
class FunctionCell final : public Computed<T, Equality> {
public:
    explicit FunctionCell(std::function<T(ComputeScope&)> function) : _function(std::move(function)) {}

protected:
    T compute(ComputeScope& scope) override { return _function(scope); }

private:
    std::function<T(ComputeScope&)> _function;
};

template <typename T, typename Equality = DefaultEquality>
Provider<FunctionCell<T, Equality>> makeComputedProvider(QString name, std::function<T(ComputeScope&)> function,
                                                         CellLifetime lifetime = CellLifetime::autoDispose) {
    return Provider<FunctionCell<T, Equality>>{
        std::move(name), [function] { return std::make_shared<FunctionCell<T, Equality>>(function); }, lifetime};
}

// The same, named by a literal: the form the state cells are declared in.
template <typename T>
Provider<FunctionCell<T>> computedCell(const char* name, std::function<T(ComputeScope&)> function) {
    return makeComputedProvider<T>(QString::fromLatin1(name), std::move(function));
}
