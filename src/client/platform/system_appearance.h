#pragma once

#include <QtCore/QtGlobal>

#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/brightness.h"

// The platform's tonal palette: the key colours (ARGB) from which the dynamic colour scheme
// derives its tones.
struct CorePalette {
    quint32 primary = 0;
    quint32 secondary = 0;
    quint32 tertiary = 0;
    quint32 neutral = 0;
    quint32 neutralVariant = 0;
    bool operator==(const CorePalette&) const = default;
};

// What the desktop says about its colours. The global state reads it once at start-up.
class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;
    // The platform's tonal palette; none when it offers none. Throws when the request fails.
    virtual QCoro::Task<std::optional<CorePalette>> corePalette() = 0;
    // The user's accent colour (ARGB); none when the platform has none. Throws when the request
    // fails.
    virtual QCoro::Task<std::optional<quint32>> accentColor() = 0;
    // Whether the desktop is light or dark now; never fails (dark when it cannot tell).
    virtual Brightness brightness() = 0;
};
