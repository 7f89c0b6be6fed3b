#pragma once

// Ends the client's process. Production does not return from exitProcess; the fake records the
// code, so exit sequences can be driven to their end in tests.
class ProcessExit {
public:
    virtual ~ProcessExit() = default;
    // Ends the process at once with `code`, without unwinding the event loop.
    virtual void exitProcess(int code) = 0;
};
