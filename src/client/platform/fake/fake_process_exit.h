#pragma once

#include <vector>

#include "platform/process_exit.h"

// Records each requested exit code; the process goes on.
class FakeProcessExit final : public ProcessExit {
public:
    void exitProcess(int code) override { codes.push_back(code); }
    std::vector<int> codes;
};
