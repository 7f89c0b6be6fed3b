#pragma once

// Touch feedback of the device. Desktops without a vibration motor accept the requests and do
// nothing.
class Haptics {
public:
    virtual ~Haptics() = default;
    // Asks for one strong knock, as after a refused entry. Returns at once; never fails.
    virtual void heavyImpact() = 0;
};
