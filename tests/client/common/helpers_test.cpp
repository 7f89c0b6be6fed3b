/*
 * Checks small stateless helpers by comparing literal inputs with literal results: text, failure
 * messages, dates, HTTP headers, locale names, labels, collections and text styles. Where the
 * current time matters, a ManualClock is passed in, so the expected dates are fixed. The text
 * measuring part relies on real font metrics and therefore mostly compares sizes with each other
 * instead of with constants.
 */
#include <gtest/gtest.h>

#include <QtCore/QDateTime>

#include <map>
#include <stdexcept>
#include <set>

#include "common/clock.h"
#include "common/collection_ext.h"
#include "common/date_time_extension.h"
#include "common/failure_text.h"
#include "common/qt_text.h"
#include "theme/measure.h"
#include "common/string_extension.h"
#include "theme/text_style.h"
#include "common/utils_ext.h"

namespace {

using namespace std::chrono;

// Tests run with local time UTC.
WallTime at(const char* isoText) {
    // Text without a zone suffix is read as local time, so the results hold only under the UTC
    // setting named above. Milliseconds are multiplied by 1000 to give microseconds.
    const QDateTime moment = QDateTime::fromString(QString::fromLatin1(isoText), Qt::ISODateWithMs);
    return WallTime{Micros{moment.toMSecsSinceEpoch() * 1000}};
}

TEST(Helpers, Texts) {
    EXPECT_EQ(StringExtension::toMd5(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(StringExtension::toMd5(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(StringExtension::toMd5(QStringLiteral("é")), QStringLiteral("66ddcd97cfdeabb2f6fb8a999b4bc76f")) << "digest of the UTF-8 bytes";

    // The scheme must stand at the very start, in lower case and with both slashes.
    const std::pair<const char*, bool> urls[] = {{"ftp://x", true},   {"https://x", true}, {"http://x", true},
                                                 {"HTTP://x", false}, {"xhttp://x", false}, {"http:/x", false}};
    for (const auto& [text, expected] : urls) {
        EXPECT_EQ(StringExtension::isUrl(QString::fromLatin1(text)), expected) << text;
    }
    EXPECT_TRUE(StringExtension::isSvg(QStringLiteral("a.svg")));
    EXPECT_FALSE(StringExtension::isSvg(QStringLiteral("a.SVG")));

    // The bytes come from what follows "base64,": aGk= decodes to "hi". A text with that marker
    // twice, as in the next check, is refused.
    EXPECT_EQ(StringExtension::getBase64(QStringLiteral("data:;base64,aGk=")), QByteArray("hi"));
    EXPECT_EQ(StringExtension::getBase64(QStringLiteral("x base64,aGk= base64,")), std::nullopt);
    // In order: a character outside the alphabet, an empty payload, no base64 marker, and missing
    // padding. All give nullopt, not a partial decode.
    for (const char* bad : {"data:;base64,a!k=", "data:;base64,", "data:;charset=utf-8,aGk=", "data:;base64,aGk"}) {
        EXPECT_EQ(StringExtension::getBase64(QString::fromLatin1(bad)), std::nullopt) << bad;
    }
}

TEST(Helpers, FailureTexts) {
    EXPECT_EQ(failureText(std::runtime_error("disk full \u00e9")), QStringLiteral("disk full \u00e9")) << "what() is UTF-8";
    EXPECT_EQ(failureText(std::make_exception_ptr(std::logic_error("bad state"))), QStringLiteral("bad state"));
    // A thrown int has no what(), so a fixed text stands in for it.
    EXPECT_EQ(failureText(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    EXPECT_EQ(utf8Text("\u00e9t\u00e9"), QStringLiteral("\u00e9t\u00e9"));
    // The lone byte E9 is a whole character in Latin-1 but not valid UTF-8, which is why the two
    // conversions are kept apart.
    EXPECT_EQ(latin1Text("\xe9"), QString(QChar(0xe9)));
    EXPECT_EQ(stdText(QStringLiteral("\u00e9")), std::string("\xc3\xa9"));
    EXPECT_EQ(utf8Text(std::string("\xc3\xa9")), QStringLiteral("\u00e9"));
}

TEST(Helpers, TimesAndDates) {
    // 3,661,000 ms is 3661 s, that is 1 h, 1 min and 1 s.
    EXPECT_EQ(UtilsExt::getTimeText(3'661'000), QStringLiteral("01:01:01"));
    // Anything above two digits of hours is held at 99:59:59; it neither wraps round nor grows to
    // three digits.
    EXPECT_EQ(UtilsExt::getTimeText(duration_cast<milliseconds>(100h).count()), QStringLiteral("99:59:59"));
    EXPECT_EQ(UtilsExt::getTimeText(duration_cast<milliseconds>(99h + 59min + 59s + 999ms).count()),
              QStringLiteral("99:59:59"));
    // Part seconds are cut off, not rounded up.
    EXPECT_EQ(UtilsExt::getTimeText(999), QStringLiteral("00:00:00"));
    EXPECT_EQ(UtilsExt::getTimeText(std::nullopt), QStringLiteral("00:00:00"));
    EXPECT_EQ(UtilsExt::getDateStringLast2(7), QStringLiteral("07"));
    // Keeps the last two digits, so 123 loses its leading 1; shorter numbers are padded with a
    // zero.
    EXPECT_EQ(UtilsExt::getDateStringLast2(123), QStringLiteral("23"));

    ManualClock clock(at("2025-03-04T05:06:07.089"));
    EXPECT_EQ(DateTimeExtension::show(clock.now()), QStringLiteral("2025-03-04"));
    EXPECT_EQ(DateTimeExtension::showFull(clock.now()), QStringLiteral("2025-03-04 05:06:07"));
    // The comparison is strict: one microsecond earlier is before now, the same instant isn't. The
    // manual clock stands still between the reads, which makes the equal case testable.
    EXPECT_TRUE(DateTimeExtension::isBeforeNow(clock.now() - 1us, clock));
    EXPECT_FALSE(DateTimeExtension::isBeforeNow(clock.now(), clock));
    EXPECT_EQ(UtilsExt::logFile(clock), QStringLiteral("VemraClient_2025-03-04.log"));
    EXPECT_EQ(UtilsExt::getBackupFileName(clock), QStringLiteral("VemraClient_backup_2025-03-04.zip"));
}

TEST(Helpers, HeadersLocalesAndLabels) {
    using UtilsExt::getFileNameForDisposition;
    // The extended form carries a charset, two quotes and percent-encoded bytes, so %20 comes back
    // as a space.
    EXPECT_EQ(getFileNameForDisposition(QStringLiteral("attachment; filename*=UTF-8''my%20file.yaml")),
              QStringLiteral("my file.yaml"));
    EXPECT_EQ(getFileNameForDisposition(QStringLiteral("attachment; filename=\"conf.yaml\"")), QStringLiteral("conf.yaml"));
    // The extended name wins although it comes second, and the semicolon inside the quotes doesn't
    // end the first value.
    EXPECT_EQ(getFileNameForDisposition(QStringLiteral("attachment; filename=\"a;b.yaml\"; filename*=UTF-8''%E4%B8%AD.yaml")),
              QStringLiteral("中.yaml"));
    // Parameter names are matched without regard to case.
    EXPECT_EQ(getFileNameForDisposition(QStringLiteral("attachment; FileName=x.yaml")), QStringLiteral("x.yaml"));
    // An extended value without the charset and quotes is passed over, and the plain filename is
    // used.
    EXPECT_EQ(getFileNameForDisposition(QStringLiteral("attachment; filename*=plain; filename=y.yaml")),
              QStringLiteral("y.yaml"));
    EXPECT_EQ(getFileNameForDisposition(QStringLiteral("attachment")), std::nullopt);
    EXPECT_EQ(getFileNameForDisposition(std::nullopt), std::nullopt);

    using Parts = UtilsExt::LocaleParts;
    EXPECT_EQ(UtilsExt::getLocaleForString(QStringLiteral("zh_Hant_TW")),
              (Parts{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}));
    // With two parts the second is taken as the country and the script stays empty; four parts, as
    // below, give no result.
    EXPECT_EQ(UtilsExt::getLocaleForString(QStringLiteral("zh_CN")), (Parts{QStringLiteral("zh"), {}, QStringLiteral("CN")}));
    EXPECT_EQ(UtilsExt::getLocaleForString(QStringLiteral("en")), (Parts{QStringLiteral("en"), {}, {}}));
    EXPECT_EQ(UtilsExt::getLocaleForString(QStringLiteral("a_b_c_d")), std::nullopt);
    EXPECT_EQ(UtilsExt::getLocaleForString(std::nullopt), std::nullopt);

    // A number in brackets at the end is raised by one, and other labels get (1) added. Brackets
    // at the front or without digits don't count. The last entry is too large for a 64-bit
    // integer, so it also rules out plain integer parsing.
    const std::pair<const char*, const char*> labels[] = {
        {"Work", "Work(1)"},   {"Work(1)", "Work(2)"}, {"Work(9)", "Work(10)"}, {"Work(123)", "Work(124)"},
        {"(1)x", "(1)x(1)"},  {"Work()", "Work()(1)"}, {"W(99999999999999999999)", "W(100000000000000000000)"},
    };
    for (const auto& [label, expected] : labels) {
        EXPECT_EQ(UtilsExt::getOverwriteLabel(QString::fromLatin1(label)), QString::fromLatin1(expected)) << label;
    }
    EXPECT_EQ(UtilsExt::controlSingleActivator(), QKeySequence(Qt::CTRL | Qt::Key_W));
}

TEST(Helpers, Collections) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(IterableExt::separated(Strings{"a", "b", "c"}, std::string(",")), (Strings{"a", ",", "b", ",", "c"}));
    EXPECT_EQ(IterableExt::separated(Strings{}, std::string(",")), Strings{});
    // The last chunk keeps what is left over, here the single 5.
    EXPECT_EQ(IterableExt::chunks(std::vector{1, 2, 3, 4, 5}, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
    EXPECT_TRUE(IterableExt::chunks(std::vector<int>{}, 3).empty());
    // Called without a size, which gives groups of four.
    EXPECT_EQ(ListExt::batch(std::vector{1, 2, 3, 4, 5, 6}), (std::vector<std::vector<int>>{{1, 2, 3, 4}, {5, 6}}));
    const auto filler = [](std::size_t i) { return "f" + std::to_string(i); };
    // The filler receives the position in the result, so the first added element is f2 and not f0.
    EXPECT_EQ(IterableExt::fill(Strings{"a", "b"}, 4, filler), (Strings{"a", "b", "f2", "f3"}));
    // A length below the current size cuts the list short, and the filler isn't needed.
    EXPECT_EQ(IterableExt::fill(Strings{"a", "b"}, 1, filler), Strings{"a"});
    EXPECT_EQ(ListExt::safeLast(std::vector{1, 2}, 9), 2);
    EXPECT_EQ(ListExt::safeLast(std::vector<int>{}, 9), 9);
    // Works as a toggle: 2 is present and goes, 3 is absent and comes in.
    EXPECT_EQ(SetExt::addOrRemove(std::set{1, 2}, 2), std::set{1});
    EXPECT_EQ(SetExt::addOrRemove(std::set{1}, 3), (std::set{1, 3}));

    // A key held with nullopt counts as not cached. "held" returns 1 without calling make, "none"
    // makes 10, "new" makes 20, and the second "new" finds 20 stored, so made ends at 2.
    std::map<std::string, std::optional<int>> cache{{"held", 1}, {"none", std::nullopt}};
    int made = 0;
    const auto make = [&] { return ++made * 10; };
    EXPECT_EQ(MapExt::updateCacheValue(cache, std::string("held"), make), 1);
    EXPECT_EQ(MapExt::updateCacheValue(cache, std::string("none"), make), 10);
    EXPECT_EQ(MapExt::updateCacheValue(cache, std::string("new"), make), 20);
    EXPECT_EQ(MapExt::updateCacheValue(cache, std::string("new"), make), 20);
    EXPECT_EQ(made, 2);

    // The answer is the index of the last start not above x: 99.9 still belongs to 0, 100 opens 1,
    // and 900 stays in the last interval. Values before the first start give -1, as does an empty
    // list.
    const std::vector<double> starts{0, 100, 250};
    const std::pair<double, qsizetype> intervals[] = {{-1, -1}, {0, 0}, {99.9, 0}, {100, 1}, {249, 1}, {250, 2}, {900, 2}};
    for (const auto& [x, expected] : intervals) {
        EXPECT_EQ(DoubleListExt::findInterval(starts, x), expected) << x;
    }
    EXPECT_EQ(DoubleListExt::findInterval(std::vector<double>{}, 5), -1);
}

TEST(Helpers, TextStylesAndMeasure) {
    const TextStyle body{QStringLiteral("Sans"), 14.0, 400, QColor(10, 20, 30), std::nullopt};
    EXPECT_EQ(*TextStyleExtension::adjustSize(body, 2).fontSize, 16.0);
    // The opaque 255 is scaled down: 204 is 80 percent of it, and the 153 of toLighter is 60
    // percent.
    EXPECT_EQ(TextStyleExtension::toLight(body).color->alpha(), 204);
    EXPECT_EQ(TextStyleExtension::toLighter(body).color->alpha(), 153);
    // A style without a colour stays without one; no default is put in its place.
    EXPECT_EQ(TextStyleExtension::toLight(TextStyle{}).color, std::nullopt);
    EXPECT_EQ(TextStyleExtension::toBold(body).fontWeight, 700);
    EXPECT_EQ(TextStyleExtension::toJetBrainsMono(body).fontFamily, QStringLiteral("JetBrainsMono"));

    TextStyle title = body;
    title.height = 1.5;
    Measure measure({body, body, body, title, title}, 1.2);
    // Font size times text scale times line height: 14 * 1.2 * 1.5 = 25.2.
    EXPECT_DOUBLE_EQ(measure.titleMediumHeight(), 14 * 1.2 * 1.5);
    const double line = measure.bodyMediumHeight();
    // body has no height of its own, so the font's metrics decide and just a lower bound can be
    // given.
    EXPECT_GT(line, 14.0);
    EXPECT_EQ(measure.bodyMediumHeight(), line);

    const QSizeF one = measure.computeTextSize(QStringLiteral("Hello"), body);
    const QSizeF two = measure.computeTextSize(QStringLiteral("Hello\nHello world"), body);
    // Limited to one line, the text is measured up to the line break, which makes it the same size
    // as "Hello" alone.
    const QSizeF capped = measure.computeTextSize(QStringLiteral("Hello\nHello world"), body, 1);
    EXPECT_DOUBLE_EQ(one.height(), line);
    EXPECT_DOUBLE_EQ(two.height(), 2 * line);
    EXPECT_GT(two.width(), one.width());
    EXPECT_EQ(capped, one);
    // Same style at scale 1.0 against the 1.2 used for line.
    EXPECT_LT(Measure({body, body, body, body, body}, 1.0).bodyMediumHeight(), line) << "the text scale grows text";
}

}  // namespace
