#pragma once

#include <cstdint>

// The service manager's controls and the handler's answers. The codes are the Windows service
// control codes, so the table reads the same on every platform; on Linux the stop control
// arrives as SIGTERM (systemd's stop), and no other control is ever delivered.

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t CONTROL_RESULT_NO_ERROR = 0;
inline constexpr std::uint32_t CONTROL_RESULT_CALL_NOT_IMPLEMENTED = 120;

// What the handler does with one control: end the process at once with exit code 0 (and so
// never answer), or answer `result`.
struct ControlOutcome {
    bool endProcess = false;
    std::uint32_t result = CONTROL_RESULT_NO_ERROR;
    bool operator==(const ControlOutcome&) const = default;
};

// Stop ends the process; interrogate answers no error; every other code, known or not, answers
// "call not implemented".
ControlOutcome serviceControlOutcome(std::uint32_t control);

// Acts on one control: for stop the process ends here with exit code 0, whatever requests are
// in progress (async-signal-safe); otherwise answers the result.
std::uint32_t serviceControlHandler(std::uint32_t control);

// Registers the handler: SIGTERM delivers the stop control. False when it cannot be installed.
bool registerServiceControlHandler();
