#pragma once

#include <QtCore/QString>

#include <exception>

// The stack of where an exception was thrown. The link routes every throw of the client's code
// through a hook that captures the stack there and keeps it for the most recent throws; asking
// later for an exception's stack finds it by the exception object. Frames are named from the
// debug information where there is some, else from the symbol table.
//
// The text is one frame a line, innermost first ("0# GlobalState::init(...) at file:line"), or
// NO_STACK_TRACE when the exception was not thrown by the client's code (the runtime's own
// throws), was not a std::exception, or has fallen out of the kept throws.
inline constexpr auto NO_STACK_TRACE = "(no stack trace)";

QString stackTraceOf(const std::exception& error);
QString stackTraceOf(const std::exception_ptr& error);
// The stack of the exception being handled (inside a catch block).
QString currentExceptionStackTrace();
