/*
 * Runs the optional hook, then flushes stdout and stderr by hand, because _Exit need not write out
 * buffered output.
 */
#include "platform/linux/immediate_process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

ImmediateProcessExit::ImmediateProcessExit(std::function<void()> beforeExit) : _beforeExit(std::move(beforeExit)) {}

void ImmediateProcessExit::exitProcess(int code) {
    if (_beforeExit) {
        _beforeExit();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
