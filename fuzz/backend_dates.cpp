// The back end's dates as the screens write them through ICU: any instant (milliseconds since
// 1970 as eight bytes, or the text of the rest read as an ISO date, in seconds or milliseconds
// as replies carry them), in each interface locale, in a fixed, the system's or an unknown time
// zone, as a date or a date with time. Formatting never fails hard: it gives a text or none,
// and a text for every instant between the years 1 and 9999.
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "l10n/date_format.h"

namespace {

constexpr const char* LOCALES[] = {"en_US", "zh_Hans_CN", "zh_Hant_TW", "fa", "ja", "ru", "fa_IR", "ar_EG", "th_TH", ""};
constexpr const char* ZONES[] = {"", "UTC", "Asia/Shanghai", "Asia/Tehran", "America/Los_Angeles", "No/Such_Zone"};

void formatEverywhere(const QDateTime& instant, unsigned pick, const std::string& shown) {
    const QDateTime first(QDate(1, 1, 2), QTime(0, 0), QTimeZone::utc());
    const QDateTime last(QDate(9999, 12, 30), QTime(0, 0), QTimeZone::utc());
    const bool ordinary = instant.isValid() && instant >= first && instant <= last;
    for (const char* locale : LOCALES) {
        const QByteArray zone = ZONES[pick % std::size(ZONES)];
        for (const auto shape : {date_format::DateShape::date, date_format::DateShape::dateTime}) {
            const std::optional<QString> text = date_format::format(QString::fromLatin1(locale), instant, shape, zone);
            FUZZ_CHECK(!text || !text->isEmpty(), shown);
            FUZZ_CHECK(!ordinary || text, shown + " in " + locale);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    qint64 ms = 0;
    std::memcpy(&ms, data, sizeof ms);
    const unsigned pick = data[8];
    const std::string rest(fuzz::textOf(data + 9, size - 9));
    formatEverywhere(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()), pick, "ms " + std::to_string(ms));
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    formatEverywhere(QDateTime::fromString(text, Qt::ISODateWithMs), pick, fuzz::shown(rest));
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number) {
        formatEverywhere(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()), pick, fuzz::shown(rest));
    }
    return 0;
}
