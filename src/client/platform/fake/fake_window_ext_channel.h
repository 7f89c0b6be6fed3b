#pragma once

#include "platform/window_ext_channel.h"

// A channel on which tests play incoming calls.
class FakeWindowExtChannel final : public WindowExtChannel {
    Q_OBJECT

public:
    using WindowExtChannel::WindowExtChannel;
    void call(const QString& method) { emit methodCalled(method); }
};
