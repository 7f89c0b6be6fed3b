/*
 * Builds one provider for each call: the name takes in the argument's text, and the factory binds
 * the shared function to that argument in a FunctionCell.
 */
#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <utility>

#include "common/record.h"
#include "providers/computed.h"

// A family of computed cells: one member per argument value, named family + "(" + the
// argument's text form + ")", so members with equal arguments are one cell.
template <typename T, typename Arg, typename Equality = DefaultEquality>
class ComputedFamily {
public:
    using Member = FunctionCell<T, Equality>;
    using Function = std::function<T(ComputeScope&, const Arg&)>;

    ComputedFamily(QString name, Function function, CellLifetime lifetime = CellLifetime::autoDispose)
        : _name(std::move(name)), _function(std::move(function)), _lifetime(lifetime) {}

    // Each call makes a new Provider value, and the name alone ties it to an existing cell, so
    // record::textOf must give different arguments different text.
    Provider<Member> operator()(Arg argument) const {
        QString member = _name + u'(' + record::textOf(argument) + u')';
        // A local copy lets the lambdas own the function instead of capturing this.
        auto function = _function;
        return Provider<Member>{std::move(member),
                                [function, argument] {
                                    return std::make_shared<Member>(
                                        [function, argument](ComputeScope& scope) { return function(scope, argument); });
                                },
                                _lifetime};
    }
    const QString& name() const { return _name; }

private:
    QString _name;
    Function _function;
    CellLifetime _lifetime;
};
