#pragma once

#include <QtCore/QString>

#include <type_traits>
#include <utility>

class Clock;
class Random;

// Text identifiers and random texts. One instance per process; every method may be called from
// any thread when the clock and the randomness may.
class Utils {
public:
    Utils(Clock& clock, Random& random);

    // Microseconds since the Unix epoch in decimal, then 8 random letters a-z
    // ("1718000000123456qhzbtkaw"): names core requests, temporary files and list keys. The
    // letters come from the injected generator, so ids made in the same microsecond differ.
    QString id();

    // A random version-4 UUID text, lower-case hex grouped 8-4-4-4-12.
    QString uuidV4();

    // 20 to 200 characters, each either an ASCII letter or digit or a CJK ideograph
    // (U+4E00..U+9FA5), half and half: filler for the developer tools' log.
    QString generateRandomString();

    // Runs `function` (returning a QCoro::Task) and hands back its task unchanged: the core
    // request path wraps each request here.
    template <typename F>
    static auto handleWatch(F&& function) -> std::invoke_result_t<F&&> {
        return std::forward<F>(function)();
    }

private:
    Clock& _clock;
    Random& _random;
};
