#pragma once

#include <QtCore/QString>

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>

#include "common/enum_names.h"
#include "providers/cell.h"

// Names a cell of the container and says how to make it.
//
// Contract: the name is the cell's identity and its debug text ("appSettingProvider"); family
// members are named family + "(" + argument text + ")", so members with equal arguments are one
// cell. An override seeds a cell with a value made at start instead of its own build.

enum class CellLifetime { autoDispose, kept };

template <typename N>
struct Provider {
    using Notifier = N;
    using ValueType = typename N::ValueType;

    QString name;
    std::function<std::shared_ptr<N>()> create;
    CellLifetime lifetime = CellLifetime::autoDispose;
};

// A seed for one provider's cell, taken by the container at creation.
struct Override {
    QString name;
    std::function<std::any()> seed;
};

template <typename N>
Provider<N> makeProvider(QString name, CellLifetime lifetime = CellLifetime::autoDispose) {
    return Provider<N>{std::move(name), [] { return std::make_shared<N>(); }, lifetime};
}

template <typename N>
Override overrideWithValue(const Provider<N>& provider, typename N::ValueType value) {
    return Override{provider.name, [value = std::move(value)]() -> std::any { return value; }};
}

// The text of a family argument inside its member's name.
inline QString familyArgumentText(const QString& argument) { return argument; }
template <std::integral I>
QString familyArgumentText(I argument) {
    return QString::number(argument);
}
template <NamedEnum E>
QString familyArgumentText(E argument) {
    return enumText(argument);
}

// A family of cells keyed by argument; N is built from the argument.
template <typename Arg, typename N>
class Family {
public:
    Family(QString name, CellLifetime lifetime = CellLifetime::autoDispose)
        : _name(std::move(name)), _lifetime(lifetime) {}

    Provider<N> operator()(Arg argument) const {
        QString member = _name + QLatin1Char('(') + familyArgumentText(argument) + QLatin1Char(')');
        return Provider<N>{std::move(member), [argument] { return std::make_shared<N>(argument); }, _lifetime};
    }
    const QString& name() const { return _name; }

private:
    QString _name;
    CellLifetime _lifetime;
};
