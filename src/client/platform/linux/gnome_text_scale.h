#pragma once

#include <optional>

#include "platform/system_text_scale.h"

// GNOME's "text-scaling-factor" of org.gnome.desktop.interface, read through gsettings; 1.0 on
// desktops without it.
class GnomeTextScale final : public SystemTextScale {
public:
    double factor() override;

private:
    std::optional<double> _factor;
};
