/*
 * Gives the root frame its values by asking the service callbacks and cells at each read, so
 * neither the screen name nor the locale is stored here. refresh() first brings the region page's
 * model up to date and then emits changed(), on which the bound properties are read again. A
 * language switch comes in through the listener set by followLanguage().
 */
#include "app/frame_view_model.h"

#include <QtCore/QLocale>
#include <QtGui/QGuiApplication>

#include "app/frame_layers.h"
#include "app/frame_locale.h"
#include "l10n/app_localizations.h"
#include "pages/region_unavailable/region_unavailable_view_model.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "shell/app_state_manager.h"
#include "shell/status_manager.h"

namespace {

// Right to left for a right-to-left language: what mirrors by itself (stock controls, the status
// layer) reads the application's direction.
void followLayoutDirection(bool rightToLeft) {
    QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

}  // namespace

// _region is built from _s, since the parameter has been moved from; _s must stay declared before
// it.
FrameViewModel::FrameViewModel(Services services, QObject* parent)
    : QObject(parent),
      _s(std::move(services)),
      _region(std::make_unique<RegionUnavailableViewModel>(_s.texts, _s.retryRegionAccess)) {
    refresh();
}

// Defined here because the header only forward-declares the region model that the unique_ptr
// deletes.
FrameViewModel::~FrameViewModel() = default;

void FrameViewModel::followLanguage() {
    if (_languageWatch.active()) {
        return;
    }
    followLayoutDirection(mirrored());
    _languageWatch = _s.cells.listen(appSettingProvider, [this](const AppSettingProps& previous, const AppSettingProps& next) {
        // The setting holds more than the locale; other changes to it leave the frame alone.
        if (previous.locale != next.locale) {
            followLayoutDirection(mirrored());
            refresh();
        }
    });
}

void FrameViewModel::stopFollowingLanguage() { _languageWatch.reset(); }

void FrameViewModel::refresh() {
    _region->show(_s.regionChecking(), _s.observedCountry(), localeParts());
    emit changed();
}

QString FrameViewModel::screen() const { return _s.screen(); }

UtilsExt::LocaleParts FrameViewModel::localeParts() const {
    return frame_locale::frameLocale(_s.cells.read(appSettingProvider).locale, QLocale::system());
}

QString FrameViewModel::localeName() const { return frame_locale::localeName(localeParts()); }

bool FrameViewModel::mirrored() const { return frame_locale::isRightToLeft(localeParts()); }

QString FrameViewModel::brand() const { return _s.texts.appBrand(); }

QObject* FrameViewModel::regionUnavailableObject() const { return _region.get(); }

QObject* FrameViewModel::statusManager() const { return _s.statusManager(); }

void FrameViewModel::pointerMoved() {
    // Without a manager yet, the movement is dropped.
    if (AppStateManager* manager = _s.appStateManager()) {
        manager->pointerMoved();
    }
}

void FrameViewModel::enterFrameLayer(const QString& name, QObject* layer) { _s.layers.enterObject(name, layer); }
