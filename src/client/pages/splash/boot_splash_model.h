#pragma once

#include <QtCore/QObject>

#include <memory>

#include "common/clock.h"

// The splash over the root application: fully opaque for its first 1100 ms, then fading out
// (450 ms), and gone at 1600 ms, whatever the boot is doing underneath. It never comes back
// during the life of the root application. The clock's timers start when it is made.
class BootSplashModel : public QObject {
    Q_OBJECT
    // Drawn at full opacity; the view fades out once this clears.
    Q_PROPERTY(bool opaque READ opaque NOTIFY changed)
    // The splash layer exists.
    Q_PROPERTY(bool present READ present NOTIFY changed)

public:
    static constexpr Micros OPAQUE_FOR = std::chrono::milliseconds{1100};
    static constexpr Micros PRESENT_FOR = std::chrono::milliseconds{1600};
    // The view's fade once it is no longer opaque.
    static constexpr int FADE_MS = 450;

    explicit BootSplashModel(Clock& clock, QObject* parent = nullptr);
    ~BootSplashModel() override;

    bool opaque() const { return _opaque; }
    bool present() const { return _present; }

signals:
    void changed();

private:
    std::unique_ptr<Timer> _opaqueTimer;
    std::unique_ptr<Timer> _presentTimer;
    bool _opaque = true;
    bool _present = true;
};
