// The plan-description routines over any text: decoding references never makes a text longer,
// and a text without "<" and "&" is one plain run of itself (none when empty).
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pages/store/store_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::textOf(data, size));
    const QString text = QString::fromUtf8(bytes);
    const QString decoded = store_rules::_decodeHtmlEntities(text);
    FUZZ_CHECK(decoded.size() <= text.size(), fuzz::shown(bytes));
    const QList<store_rules::StoreTextRun> runs = store_rules::_parseHtmlToSpans(text);
    if (!text.contains(u'<') && !text.contains(u'&')) {
        const QList<store_rules::StoreTextRun> plain =
            text.isEmpty() ? QList<store_rules::StoreTextRun>{} : QList<store_rules::StoreTextRun>{{text, false}};
        FUZZ_CHECK(runs == plain, fuzz::shown(bytes));
    }
    return 0;
}
