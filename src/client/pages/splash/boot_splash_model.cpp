/*
 * Two timers started together in the constructor each clear one flag and emit the same signal; the
 * model owns both because their callbacks capture it.
 */
#include "pages/splash/boot_splash_model.h"

BootSplashModel::BootSplashModel(Clock& clock, QObject* parent)
    : QObject(parent), _opaqueTimer(clock.createTimer()), _presentTimer(clock.createTimer()) {
    _opaqueTimer->setCallback([this] {
        _opaque = false;
        emit changed();
    });
    _presentTimer->setCallback([this] {
        _present = false;
        emit changed();
    });
    _opaqueTimer->start(OPAQUE_FOR);
    _presentTimer->start(PRESENT_FOR);
}

BootSplashModel::~BootSplashModel() = default;
