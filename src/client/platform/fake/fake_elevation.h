#pragma once

#include <vector>

#include "platform/elevation.h"

// Elevation for tests: records each start and answers as told (a refused prompt by default).
class FakeElevation final : public Elevation {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };

    ElevatedStart answer{false, 5};  // 5: the system's "access denied"
    std::vector<Call> starts;

    ElevatedStart start(const QString& program, const QStringList& arguments) override {
        starts.push_back({program, arguments});
        return answer;
    }
};
