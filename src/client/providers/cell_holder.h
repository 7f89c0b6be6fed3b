#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QVariant>

#include <memory>
#include <optional>

#include "providers/container.h"

// Shows one cell to QML as a bindable `value`. The holder watches the cell while it lives, so the
// cell is not dropped under it. 64-bit identifiers reach QML as strings (see idToVariant), never
// as numbers, which QML would round.
class CellHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value NOTIFY valueChanged BINDABLE bindableValue)

public:
    template <typename N, typename ToVariant>
    static std::unique_ptr<CellHolder> hold(ProviderContainer& container, const Provider<N>& provider, ToVariant toVariant,
                                            QObject* parent = nullptr) {
        auto holder = std::unique_ptr<CellHolder>(new CellHolder(parent));
        CellHolder* raw = holder.get();
        using Value = typename N::ValueType;
        holder->_subscription =
            container.listen(provider, [raw, toVariant](const Value&, const Value& next) { raw->_value = toVariant(next); });
        holder->_value = toVariant(container.read(provider));
        return holder;
    }

    QVariant value() const { return _value.value(); }
    QBindable<QVariant> bindableValue() { return &_value; }

signals:
    void valueChanged();

private:
    explicit CellHolder(QObject* parent) : QObject(parent) {}

    Q_OBJECT_BINDABLE_PROPERTY(CellHolder, QVariant, _value, &CellHolder::valueChanged)
    Subscription _subscription;
};

// A 64-bit identifier as QML sees it: its decimal text, or null for none.
QVariant idToVariant(std::optional<qint64> id);
