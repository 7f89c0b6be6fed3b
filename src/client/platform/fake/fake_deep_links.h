#pragma once

#include "platform/deep_links.h"

// Links a test plays with send(); they reach listeners only after startListening().
class FakeDeepLinks final : public DeepLinkSource, public InstanceChannel {
    Q_OBJECT

public:
    using DeepLinkSource::DeepLinkSource;

    void startListening() override { ++listenCalls; }
    bool becomePrimary() override {
        primary = true;
        return true;
    }
    void handOver() override { handedOver = true; }

    void send(const QString& link) { emit linkReceived(link); }

    int listenCalls = 0;
    bool primary = false;
    bool handedOver = false;
};
