/*
 * Checks the texts of the page for a blocked region and how its view model follows the gate. The
 * locale's parts choose a catalogue, which gives the title, message and button. The view model
 * takes the checking state, country and locale in one call, signals when something visible has
 * changed, and passes its button press to a callback.
 */
#include <gtest/gtest.h>

#include <QtCore/QObject>

#include "app/region_gate_rules.h"
#include "l10n/app_localizations.h"
#include "pages/region_unavailable/region_unavailable_view_model.h"
#include "support/qt_printers.h"

namespace region_unavailable_test {

using region_gate_rules::localeParts;

// Each language the page speaks reads its own catalogue's three texts, none left empty.
TEST(RegionUnavailablePage, EachLanguageReadsItsOwnCatalogue) {
    AppLocalizations texts;
    // The yardstick for the cases below, which compare their copy with it to notice a fallback to
    // English.
    const RegionCopy english = region_unavailable::regionCopy(texts.messages(), localeParts(QStringLiteral("en")));
    EXPECT_EQ(english.button, QStringLiteral("Check again"));
    // Script and region decide between the two Chinese catalogues: Hant leads to zh_TW and
    // Singapore to zh_CN. Portuguese has no catalogue and reads the English one.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_Hant_HK", "zh_TW"}, {"zh_SG", "zh_CN"}, {"ru_RU", "ru"}, {"ja", "ja"}, {"fa_IR", "fa"}, {"pt_BR", "en"},
    };
    for (const auto& [locale, catalogue] : cases) {
        SCOPED_TRACE(locale);
        const UtilsExt::LocaleParts parts = localeParts(QString::fromLatin1(locale));
        EXPECT_EQ(region_unavailable::catalogueFor(parts), QString::fromLatin1(catalogue));
        const RegionCopy copy = region_unavailable::regionCopy(texts.messages(), parts);
        EXPECT_FALSE(copy.title.isEmpty() || copy.message.isEmpty() || copy.button.isEmpty());
        // Equal to English exactly where English is expected, so a language silently falling back
        // fails here. The QByteArray makes this compare the text and not two pointers.
        EXPECT_EQ(copy == english, QByteArray(catalogue) == "en");
    }
}

// The page follows what the frame hands it, signals only when something it shows moved, and
// its button asks the gate for a new check.
TEST(RegionUnavailablePage, FollowsTheGateAndTheLocaleAndRetriesThroughTheGate) {
    AppLocalizations texts;
    int retries = 0;
    RegionUnavailableViewModel page(texts, [&] { ++retries; });
    bool changed = false;
    QObject::connect(&page, &RegionUnavailableViewModel::changed, [&] { changed = true; });
    struct Step {
        bool checking;
        QString country;
        const char* locale;
        QString title;
        // Judged against what the step before left on the page, so the order of the steps matters.
        // Going from "en" to "en_US" changes no text and must stay silent, while a flip of
        // `checking` alone signals.
        bool notifies;
    };
    const Step steps[] = {
        {false, QStringLiteral("DE"), "en", QStringLiteral("Service unavailable in this region (DE)"), true},
        {false, QStringLiteral("DE"), "en_US", QStringLiteral("Service unavailable in this region (DE)"), false},
        {true, QStringLiteral("DE"), "en", QStringLiteral("Service unavailable in this region (DE)"), true},
        {true, QStringLiteral("DE"), "zh_CN", QStringLiteral("此地区暂不可用（DE）"), true},
        {true, QString(), "zh_CN", QStringLiteral("此地区暂不可用"), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.locale);
        // Cleared before each call so that a signal from an earlier step is not counted for this
        // one.
        changed = false;
        page.show(step.checking, step.country, localeParts(QString::fromLatin1(step.locale)));
        EXPECT_EQ(page.title(), step.title);
        EXPECT_EQ(page.checking(), step.checking);
        EXPECT_EQ(changed, step.notifies);
    }
    // Still the text of the last step's zh_CN. That step had an empty country, which dropped the
    // brackets from the title.
    EXPECT_EQ(page.button(), QStringLiteral("重新检查"));
    // Called by name through the meta-object, so the method has to stay invokable under this name.
    // On the same thread it runs directly, and the count is ready on the next line.
    QMetaObject::invokeMethod(&page, "retry");
    EXPECT_EQ(retries, 1);
}

}  // namespace region_unavailable_test
