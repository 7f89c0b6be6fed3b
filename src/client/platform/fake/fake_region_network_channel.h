#pragma once

#include <QtCore/QString>

#include <optional>
#include <stdexcept>

#include "platform/fake/fake_answer_delay.h"
#include "platform/region_network_channel.h"

// A runner whose answer a test sets, given after `delay`; none fails the call.
class FakeRegionNetworkChannel final : public RegionNetworkChannel {
public:
    QCoro::Task<QString> current() override {
        const std::optional<QString> given = answer;
        ++calls;
        co_await delay.wait();
        if (!given) {
            throw std::runtime_error("region network channel failed");
        }
        co_return *given;
    }

    std::optional<QString> answer = QStringLiteral("wifi");
    FakeAnswerDelay delay;
    int calls = 0;
};
