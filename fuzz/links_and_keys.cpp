// Deep links as they are logged, and fractional order keys. The whole input is a link; its first
// two lines are the two bounds of an order key (an empty line is no bound).
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/indexing.h"
#include "fuzz_support.h"
#include "shell/link_manager.h"

namespace {

using fuzz::shown;

std::string text(const QString& value) { return shown(value.toStdString()); }

// ---- links ------------------------------------------------------------------------------------

void checkLink(const QString& link) {
    const QString logged = loggableLink(link);
    const QUrl url(link);
    const qsizetype question = logged.indexOf(u'?');
    const QString head = question < 0 ? logged : logged.left(question);
    FUZZ_CHECK(url.hasQuery() == (question >= 0), text(link) + " logged as " + text(logged));
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyEncoded);
    if (question >= 0) {
        // Every query value is replaced: "key=***" pairs and nothing else, one for each item.
        const QStringList pairs = logged.mid(question + 1).split(u'&');
        FUZZ_CHECK(pairs.size() == std::max<qsizetype>(items.size(), 1), text(link) + " logged as " + text(logged));
        for (qsizetype i = 0; i < items.size(); ++i) {
            FUZZ_CHECK(pairs[i] == items[i].first + QStringLiteral("=***"), text(link) + " logged as " + text(logged));
        }
    }
    // User information and fragment never reach the log.
    const QUrl shownUrl(logged);
    FUZZ_CHECK(shownUrl.userInfo().isEmpty() && !logged.contains(u'#'), text(link) + " logged as " + text(logged));

    // An install-config link's address appears nowhere in its logged form, unless the parts
    // that are logged on purpose (scheme, host, path, query keys) hold it themselves. Texts that
    // could span two parts ("?", "&", "=", the mask) are left out.
    const auto address = installConfigAddress(link);
    if (!address || address->isEmpty() || address->contains(u'?') || address->contains(u'&') || address->contains(u'=') ||
        address->contains(u'*')) {
        return;
    }
    if (head.contains(*address)) {
        return;
    }
    for (const auto& [key, value] : items) {
        if (key.contains(*address)) {
            return;
        }
    }
    FUZZ_CHECK(!logged.contains(*address), "the address " + text(*address) + " of " + text(link) + " is logged: " + text(logged));
    const auto reread = installConfigAddress(logged);
    FUZZ_CHECK(!reread || *reread == QStringLiteral("***"), text(logged) + " carries an address");
}

// ---- order keys -------------------------------------------------------------------------------

// The alphabet in ascending order, which is also its character order.
constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A key by its documented form: a head letter that fixes the integer part's length ("a".."z":
// 2..27, "Z".."A": 2..27), digits of the alphabet, a fraction that does not end in "0"; "A"
// followed by 26 "0" is no key.
bool isKey(std::string_view key) {
    if (key.empty() || key.find_first_not_of(DIGITS) != std::string_view::npos) {
        return false;
    }
    const char head = key[0];
    std::size_t length = 0;
    if (head >= 'a' && head <= 'z') {
        length = static_cast<std::size_t>(head - 'a' + 2);
    } else if (head >= 'A' && head <= 'Z') {
        length = static_cast<std::size_t>('Z' - head + 2);
    } else {
        return false;
    }
    if (key.size() < length || key == "A" + std::string(26, '0')) {
        return false;
    }
    return key.size() == length || key.back() != '0';
}

// Whether the product's own reading takes `key` as a key: used as a bound it raises no error.
bool acceptedAsBound(const QString& key) {
    try {
        Indexing::generateKeyBetween(key, std::nullopt);
        return true;
    } catch (const Indexing::OrderKeyError&) {
        return false;
    }
}

void checkKeys(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto q = [](const std::optional<std::string>& key) {
        return key ? std::optional(QString::fromStdString(*key)) : std::nullopt;
    };
    const std::string pair = (a ? shown(*a) : "none") + " .. " + (b ? shown(*b) : "none");
    const bool valid = (!a || isKey(*a)) && (!b || isKey(*b)) && (!a || !b || *a < *b);
    std::optional<QString> key;
    try {
        key = Indexing::generateKeyBetween(q(a), q(b));
    } catch (const Indexing::OrderKeyError& error) {
        FUZZ_CHECK(!valid, pair + " refused: " + error.what());
        return;
    }
    FUZZ_CHECK(valid, pair + " gave " + (key ? text(*key) : "none") + " for invalid bounds");
    if (!key) {
        // Only at the ends of the integer space.
        const bool atEnd = (a && a->starts_with("z" + std::string(26, 'z'))) || (b && b->starts_with("A" + std::string(26, '0')));
        FUZZ_CHECK(atEnd, pair + " gave none");
        return;
    }
    const std::string between = key->toStdString();
    FUZZ_CHECK(isKey(between) && acceptedAsBound(*key), pair + " gave " + shown(between) + ", no valid key");
    FUZZ_CHECK((!a || *a < between) && (!b || between < *b), pair + " gave " + shown(between) + ", not between them");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::textOf(data, size);
    checkLink(QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size())));

    const std::size_t firstEnd = input.find('\n');
    const std::string_view first = input.substr(0, firstEnd);
    const std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : input.substr(firstEnd + 1);
    const std::string_view second = rest.substr(0, rest.find('\n'));
    const auto bound = [](std::string_view line) { return line.empty() ? std::nullopt : std::optional(std::string(line)); };
    checkKeys(bound(first), bound(second));
    return 0;
}
