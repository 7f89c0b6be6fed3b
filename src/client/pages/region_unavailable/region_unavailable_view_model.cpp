/*
 * Supplies the texts of the region-unavailable page in the language of the frame's locale. Each
 * call of show() picks a catalogue, reads the three texts, adds the country to the title and
 * compares the result with what is held, so the page is notified only of real changes. The retry
 * button passes straight to the callback given at construction.
 */
#include "pages/region_unavailable/region_unavailable_view_model.h"

#include "l10n/app_localizations.h"
#include "l10n/intl/messages_all.h"

namespace {

// The page's keys in every catalogue.
constexpr auto TITLE_KEY = "regionUnavailableTitle";
constexpr auto MESSAGE_KEY = "regionUnavailableMessage";
constexpr auto BUTTON_KEY = "regionUnavailableRetry";
// The catalogue read when the locale's own cannot be.
constexpr auto FALLBACK_CATALOGUE = "en";

}  // namespace

namespace region_unavailable {

QString catalogueFor(const UtilsExt::LocaleParts& locale) {
    const QString language = locale.languageCode.toLower();
    if (language == u"zh") {
        // A missing country or script becomes an empty string and matches nothing. Either one is
        // enough for Traditional: script "Hans" with country HK still gives "zh_TW", while "zh"
        // alone gives "zh_CN".
        const QString country = locale.countryCode.value_or(QString()).toUpper();
        const bool traditional = locale.scriptCode.value_or(QString()).toLower() == u"hant" || country == u"TW" ||
                                 country == u"HK" || country == u"MO";
        return traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    }
    if (language == u"ru" || language == u"ja" || language == u"fa") {
        return language;
    }
    return QString::fromLatin1(FALLBACK_CATALOGUE);
}

RegionCopy regionCopy(MessageRegistry& catalogues, const UtilsExt::LocaleParts& locale) {
    const MessageLookup* catalogue =
        readableCatalogue(catalogues, catalogueFor(locale), QString::fromLatin1(FALLBACK_CATALOGUE));
    // Neither the chosen catalogue nor the English one could be read, so the page gets three empty
    // texts.
    if (catalogue == nullptr) {
        return {};
    }
    return {catalogueText(*catalogue, TITLE_KEY), catalogueText(*catalogue, MESSAGE_KEY),
            catalogueText(*catalogue, BUTTON_KEY)};
}

QString regionTitle(const QString& title, const QString& country, const QString& languageCode) {
    if (country.isEmpty()) {
        return title;
    }
    // "Title" with country "DE" becomes "Title (DE)"; for Chinese the full-width brackets follow
    // without a blank.
    if (languageCode.toLower() == u"zh") {
        return title + QStringLiteral("（") + country + QStringLiteral("）");
    }
    return title + QStringLiteral(" (") + country + u')';
}

}  // namespace region_unavailable

RegionUnavailableViewModel::RegionUnavailableViewModel(AppLocalizations& texts, std::function<void()> retry, QObject* parent)
    : QObject(parent), _texts(texts), _retry(std::move(retry)) {}

void RegionUnavailableViewModel::show(bool checking, const QString& country, const UtilsExt::LocaleParts& locale) {
    const RegionCopy copy = region_unavailable::regionCopy(_texts.messages(), locale);
    const QString title = region_unavailable::regionTitle(copy.title, country, locale.languageCode);
    // The title is compared apart from the copy because it also carries the country, which can
    // change while the catalogue texts stay the same.
    if (checking == _checking && copy == _copy && title == _title) {
        return;
    }
    _checking = checking;
    _copy = copy;
    _title = title;
    emit changed();
}

void RegionUnavailableViewModel::retry() {
    // Calling an empty std::function throws, so a page built without a callback ignores the
    // button.
    if (_retry) {
        _retry();
    }
}
