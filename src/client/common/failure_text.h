#pragma once

#include <QtCore/QString>

#include <exception>

// The text of a failure as log lines and screens show it: what() read as UTF-8.
QString failureText(const std::exception& failure);
// The text of the failure `failure` holds: what() of a standard exception, else "unknown error".
QString failureText(const std::exception_ptr& failure);
