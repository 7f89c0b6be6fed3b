#pragma once

#include <functional>

#include "platform/process_exit.h"

// Ends the process with _Exit after `beforeExit` (the log's flush): no destructor or atexit
// handler runs, so a half torn-down event loop cannot turn the exit into a crash.
class ImmediateProcessExit final : public ProcessExit {
public:
    explicit ImmediateProcessExit(std::function<void()> beforeExit = {});
    void exitProcess(int code) override;

private:
    std::function<void()> _beforeExit;
};
