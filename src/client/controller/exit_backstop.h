#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The exit's last resort when the event loop is blocked: a thread that ends the process with
// std::_Exit(0) once its deadline passes without being disarmed. The loop-side watchdog
// disarms it when it starts; so does the exit when it ends the process itself.
class ExitBackstop {
public:
    ExitBackstop() = default;
    // Disarms and waits for the thread.
    ~ExitBackstop();
    ExitBackstop(const ExitBackstop&) = delete;
    ExitBackstop& operator=(const ExitBackstop&) = delete;

    // Starts the thread; a second arm does nothing.
    void arm(std::chrono::microseconds limit);
    void disarm();

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _disarmed = false;
    std::thread _thread;
};
