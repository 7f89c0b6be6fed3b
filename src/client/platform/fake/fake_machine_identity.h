#pragma once

#include "platform/machine_identity.h"

// A machine whose GUID and host name the test sets; none answers as a failing query.
class FakeMachineIdentity final : public MachineIdentity {
public:
    QCoro::Task<std::optional<QString>> machineGuid() override {
        ++guidQueries;
        co_return guid;
    }
    std::optional<QString> hostName() override { return host; }

    std::optional<QString> guid;
    std::optional<QString> host = QStringLiteral("test-machine");
    int guidQueries = 0;
};
