#pragma once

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
    explicit ComputeScope(ProviderContainer& container, std::function<void()> invalidate)
        : _container(container), _invalidate(std::move(invalidate)) {}

    template <typename N>
    typename N::ValueType watch(const Provider<N>& provider) {
        auto invalidate = _invalidate;
        _subscriptions.push_back(_container.watch(provider, [invalidate] { invalidate(); }));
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

private:
    ProviderContainer& _container;
    std::function<void()> _invalidate;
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
        auto scope = std::make_unique<ComputeScope>(this->container(), [weak] {
            if (auto self = weak.lock()) {
                auto* cell = static_cast<Computed*>(self.get());
                cell->setValue(cell->run());
            }
        });
        T result = compute(*scope);
        // The new inputs are observed before the old ones are let go, so none is dropped between.
        std::swap(scope, _scope);
        return result;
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
