// The proxies style sheet's model: its sections in order with their catalogue labels, the
// selected value of each field, and what a choice stores.

#include <gtest/gtest.h>

#include <QtCore/QVariantMap>

#include "l10n/app_localizations.h"
#include "models/view_settings.h"
#include "pages/proxies/proxies_setting_model.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/qt_printers.h"

namespace proxies_setting_test {

// Reads each section's "field" key in order. A section without the key gives an empty string
// instead of being skipped, so the list keeps one entry per section and a stray section fails the
// comparison.
QStringList sectionFields(const QVariantList& sections) {
    QStringList fields;
    for (const QVariant& section : sections) {
        fields << section.toMap().value(QStringLiteral("field")).toString();
    }
    return fields;
}

// "title: label, label, ..." of each section.
QStringList sectionTexts(const QVariantList& sections) {
    // Section and choice order are both kept, so the expected strings pin the order on screen as
    // well as the wording.
    QStringList out;
    for (const QVariant& section : sections) {
        const QVariantMap map = section.toMap();
        QStringList labels;
        for (const QVariant& choice : map.value(QStringLiteral("choices")).toList()) {
            labels << choice.toMap().value(QStringLiteral("label")).toString();
        }
        out << map.value(QStringLiteral("title")).toString() + QStringLiteral(": ") + labels.join(QStringLiteral(", "));
    }
    return out;
}

TEST(ProxiesSetting, SectionsFollowTheTypeAndStoreOneFieldAtATime) {
    ProviderContainer cells;
    AppLocalizations texts;
    texts.load(QStringLiteral("en"));  // the labels named after the values live in the catalogue
    ProxiesSettingModel model(cells, texts);
    int stores = 0;
    // The callback does not run on subscribing, as the zero count after the first choice shows.
    // The subscription must stay in scope for the count to go on.
    Subscription counting = cells.watch(proxiesStyleSettingProvider, [&] { ++stores; });
    int layoutSignals = 0;
    int sectionSignals = 0;
    QObject::connect(&model, &ProxiesSettingModel::layoutChanged, [&] { ++layoutSignals; });
    QObject::connect(&model, &ProxiesSettingModel::sectionsChanged, [&] { ++sectionSignals; });

    EXPECT_EQ(sectionTexts(model.sections()),
              (QStringList{"Style: Tab, List", "Sort: Default, Delay, Name", "Layout: Loose, Standard, Tight",
                           "Size: Standard, Shrink, Min"}));
    // "iconStyle" has no section while the type is tab, yet the model still answers for it with
    // its stored value.
    const QStringList fields{"type", "sortType", "layout", "iconStyle", "cardType"};
    QStringList selected;
    for (const QString& field : fields) {
        selected << model.selected(field);
    }
    EXPECT_EQ(selected, (QStringList{"tab", "none", "standard", "standard", "expand"}));

    // Tab is already the value, so choosing it again must not notify the watcher.
    model.choose(QStringLiteral("type"), QStringLiteral("tab"));
    EXPECT_EQ(stores, 0);
    model.choose(QStringLiteral("type"), QStringLiteral("list"));
    // The sections are read straight after the choice, with no wait: they must follow the store
    // synchronously. The icon style comes after the card type, which is why last() finds it below.
    EXPECT_EQ(sectionFields(model.sections()), (QStringList{"type", "sortType", "layout", "cardType", "iconStyle"}));
    EXPECT_EQ(sectionTexts(model.sections()).last(), QStringLiteral("Icon style: none, Standard, Icon"));
    model.choose(QStringLiteral("iconStyle"), QStringLiteral("icon"));
    model.choose(QStringLiteral("type"), QStringLiteral("tab"));
    EXPECT_EQ(sectionFields(model.sections()), (QStringList{"type", "sortType", "layout", "cardType"}));
    // Going back to tab hides the icon style section but keeps the value chosen there.
    EXPECT_EQ(model.iconStyle(), QStringLiteral("icon"));
    // List, icon and tab each store once; only the two type changes alter the set of sections,
    // hence two section signals against three stores.
    EXPECT_EQ(stores, 3);
    EXPECT_EQ(sectionSignals, 2);
    EXPECT_EQ(layoutSignals, 0);  // other fields leave the layout section be
    // Comparing the whole value shows that each choice left the other fields alone: only the icon
    // style differs from the start.
    EXPECT_EQ(cells.read(proxiesStyleSettingProvider),
              (ProxiesStyleProps{ProxiesType::tab, ProxiesSortType::none, ProxiesLayout::standard, ProxiesIconStyle::icon,
                                 ProxyCardType::expand}));
}

}  // namespace proxies_setting_test
