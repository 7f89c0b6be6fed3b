#pragma once

// The operating system's text scale factor (1.0 is the normal size). The theme takes it as the
// text scale when the user has set none.
class SystemTextScale {
public:
    virtual ~SystemTextScale() = default;
    // The factor as first read: the first call asks the system (synchronously, bounded by a short
    // limit) and every later call answers the same value. Never fails: a factor that cannot be
    // read, or is not a positive finite number, is 1.0.
    virtual double factor() = 0;
};
