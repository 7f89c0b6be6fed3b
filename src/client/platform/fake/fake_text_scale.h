#pragma once

#include "platform/system_text_scale.h"

// A system text scale that tests set; counts how often it was asked.
class FakeTextScale final : public SystemTextScale {
public:
    explicit FakeTextScale(double value = 1.0) : _value(value) {}
    double factor() override {
        ++reads;
        return _value;
    }
    void setValue(double value) { _value = value; }

    int reads = 0;

private:
    double _value;
};
