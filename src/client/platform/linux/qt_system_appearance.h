#pragma once

#include "platform/package_info.h"
#include "platform/system_appearance.h"

// Linux desktops offer no tonal palette or accent colour to us: both are none. The brightness is
// told by the lightness of the desktop palette's window colour.
class QtSystemAppearance final : public SystemAppearance {
public:
    QCoro::Task<std::optional<CorePalette>> corePalette() override;
    QCoro::Task<std::optional<quint32>> accentColor() override;
    Brightness brightness() override;
};

// The application's name and version as set on the QCoreApplication, the build from the build.
class QtPackageInfoSource final : public PackageInfoSource {
public:
    QCoro::Task<PackageInfo> packageInfo() override;
};
