#pragma once

#include <QtCore/QString>

#include <stdexcept>

// A platform call that could not be carried out (a program that cannot be started, a setting
// that cannot be read or written). Its text says what failed and why.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& what) : std::runtime_error(what.toStdString()) {}
};
