#include "platform/region_time_zone.h"

#include <unicode/ucal.h>

namespace {

// The Windows key names are at most this long.
constexpr qsizetype WINDOWS_ID_MAX = 128;
// What ICU writes into: a result must be shorter.
constexpr int IANA_ID_BUFFER = 256;

}  // namespace

QString RegionTimeZone::fromWindowsId(const QString& windowsId) {
    if (windowsId.isEmpty() || windowsId.size() > WINDOWS_ID_MAX || windowsId.contains(QChar(u'\0'))) {
        return {};
    }
    UChar result[IANA_ID_BUFFER] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(windowsId.utf16()),
                                                          int32_t(windowsId.size()), nullptr, result,
                                                          IANA_ID_BUFFER, &status);
    if (U_FAILURE(status) || length < 1 || length >= IANA_ID_BUFFER) {
        return {};
    }
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(result), length);
}
