#include "platform/linux/qt_system_appearance.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

namespace {
// Window colours at most this light (HSL lightness 0..255) mean a dark desktop.
constexpr int DARK_LIGHTNESS_LIMIT = 127;
// The build counter of this client; one build per release here.
constexpr auto BUILD_NUMBER = "1";
}  // namespace

QCoro::Task<std::optional<CorePalette>> QtSystemAppearance::corePalette() { co_return std::nullopt; }

QCoro::Task<std::optional<quint32>> QtSystemAppearance::accentColor() { co_return std::nullopt; }

Brightness QtSystemAppearance::brightness() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return Brightness::dark;
    }
    const int lightness = QGuiApplication::palette().color(QPalette::Window).lightness();
    return lightness <= DARK_LIGHTNESS_LIMIT ? Brightness::dark : Brightness::light;
}

QCoro::Task<PackageInfo> QtPackageInfoSource::packageInfo() {
    co_return PackageInfo{QCoreApplication::applicationName(), QCoreApplication::organizationDomain(),
                          QCoreApplication::applicationVersion(), QString::fromLatin1(BUILD_NUMBER)};
}
