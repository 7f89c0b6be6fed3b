#pragma once

#include <memory>

class Clock;
class Random;

// The one owner of the client's single instances. main() builds it with the real
// implementations; tests build the pieces they need with fakes. Everything else receives
// what it uses by reference through its constructor.
class AppContext {
public:
    AppContext(std::unique_ptr<Clock> clock, std::unique_ptr<Random> random);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The production context: system clocks and randomness.
    static std::unique_ptr<AppContext> createDefault();

    Clock& clock() { return *_clock; }
    Random& random() { return *_random; }

private:
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<Random> _random;
};
