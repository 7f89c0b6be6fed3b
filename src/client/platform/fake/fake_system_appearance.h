/*
 * Answers appearance and package queries from public members that a test may change between calls.
 * The palette and the accent each have their own failure flag, so one can fail while the other
 * answers. Their exceptions reach the caller when the task is awaited, whereas brightness answers
 * directly and has no failure path.
 */
#pragma once

#include <stdexcept>

#include "platform/package_info.h"
#include "platform/system_appearance.h"

// Colours that tests set; a failing request throws.
class FakeSystemAppearance final : public SystemAppearance {
public:
    QCoro::Task<std::optional<CorePalette>> corePalette() override {
        if (paletteFails) {
            throw std::runtime_error("palette unavailable");
        }
        std::optional<CorePalette> copy = palette;  // GCC 12 would move a co_returned member
        co_return copy;
    }
    QCoro::Task<std::optional<quint32>> accentColor() override {
        if (accentFails) {
            throw std::runtime_error("accent unavailable");
        }
        std::optional<quint32> copy = accent;
        co_return copy;
    }
    Brightness brightness() override { return systemBrightness; }

    std::optional<CorePalette> palette;
    bool paletteFails = false;
    std::optional<quint32> accent;
    bool accentFails = false;
    Brightness systemBrightness = Brightness::light;
};

// Hands out a copy of its package data, so the member stays whole and repeated calls give the same
// answer.
class FakePackageInfoSource final : public PackageInfoSource {
public:
    QCoro::Task<PackageInfo> packageInfo() override {
        PackageInfo copy = info;
        co_return copy;
    }

    PackageInfo info{QStringLiteral("Vemra"), QStringLiteral("vemra"), QStringLiteral("1.0.0"), QStringLiteral("1")};
};
