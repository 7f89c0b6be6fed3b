#pragma once

#include <QtCore/QFuture>

#include <optional>

#include "platform/system_text_scale.h"

// GNOME's "text-scaling-factor" of org.gnome.desktop.interface, read through gsettings; 1.0 on
// desktops without it. The read starts on a worker when the object is made, so the start-up
// does not wait for the tool while it has other work to do.
class GnomeTextScale final : public SystemTextScale {
public:
    GnomeTextScale();

    double factor() override;

private:
    QFuture<double> _reading;
    std::optional<double> _factor;
};
