#pragma once

#include "common/clock.h"
#include "shell/protocol.h"
#include "shell/render.h"
#include "shell/single_instance_lock.h"
#include "common/throttler.h"
#include "shell/window.h"
#include "platform/fake/fake_deep_links.h"
#include "platform/fake/fake_frame_gate.h"
#include "platform/fake/fake_instance_lock.h"
#include "platform/fake/fake_native_window.h"
#include "platform/fake/fake_url_protocols.h"
#include "support/shell_fakes.h"

// The main window over fakes, with the rendering pause on a manual clock and a log that
// records. `exits` counts the ends of a second start.
struct FakeWindowRig {
    explicit FakeWindowRig(const QString& executable = QStringLiteral("/bin/client"))
        : protocol(protocols, executable, log), window(native, lock, protocol, links, render, log, [this] { ++exits; }) {}

    ManualClock clock;
    Throttler throttler{clock};
    FakeFrameGate frames;
    RecordingLogSink log;
    Render render{throttler, frames, log};
    FakeInstanceLock instanceLock;
    SingleInstanceLock lock{instanceLock, QStringLiteral("/support/VemraClient.lock")};
    FakeUrlProtocols protocols;
    Protocol protocol;
    FakeDeepLinks links;
    FakeNativeWindow native;
    int exits = 0;
    Window window;
};
