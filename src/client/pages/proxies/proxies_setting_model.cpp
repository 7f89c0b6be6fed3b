/*
 * Offers the proxies style settings as sections of choices and writes a choice back to the style
 * cell. Fields and values travel as strings, and the helpers here turn them into enum members and
 * back. choose() only writes the cell; the watch then runs follow(), which updates _shown and
 * signals what changed. The sections are rebuilt when the type or the app's texts change.
 */
#include "pages/proxies/proxies_setting_model.h"

#include <QtCore/QVariantMap>

#include <utility>

#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "models/view_settings.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// The field names are the ones settingSections puts into its sections, and the two must stay in
// step. An unknown field gives a null string.
QString settingFieldValue(const ProxiesStyleProps& props, const QString& field) {
    if (field == u"type") {
        return enumNameText(props.type);
    }
    if (field == u"sortType") {
        return enumNameText(props.sortType);
    }
    if (field == u"layout") {
        return enumNameText(props.layout);
    }
    if (field == u"iconStyle") {
        return enumNameText(props.iconStyle);
    }
    if (field == u"cardType") {
        return enumNameText(props.cardType);
    }
    return {};
}

template <typename E>
void setSettingEnum(E& member, const QString& value) {
    // A name that does not parse leaves the member alone, so choose() then finds nothing changed
    // and writes nothing.
    if (const auto parsed = enumFromName<E>(value.toStdString())) {
        member = *parsed;
    }
}

// `props` with `field` set to `value`; unchanged for an unknown field or value.
ProxiesStyleProps withSettingField(ProxiesStyleProps props, const QString& field, const QString& value) {
    // props is a by-value copy, so the caller's settings stay untouched. A new field needs a
    // branch here and in settingFieldValue, or choosing it has no effect.
    if (field == u"type") {
        setSettingEnum(props.type, value);
    } else if (field == u"sortType") {
        setSettingEnum(props.sortType, value);
    } else if (field == u"layout") {
        setSettingEnum(props.layout, value);
    } else if (field == u"iconStyle") {
        setSettingEnum(props.iconStyle, value);
    } else if (field == u"cardType") {
        setSettingEnum(props.cardType, value);
    }
    return props;
}

}  // namespace

// Describes the sections without any translated text: titles and labels are keys that
// rebuildSections looks up. A choice's value must be a name its enum parses, as it comes back
// through choose(). The flag after the title key becomes infoCards.
std::vector<proxies_setting::SettingSection> proxies_setting::settingSections(ProxiesType type) {
    // Builds a choice without an icon. Value and label key can differ: text("icon", "onlyIcon")
    // stores icon but is labelled by the key onlyIcon.
    const auto text = [](const char* value, const char* key) {
        return SettingChoice{QString::fromLatin1(value), QString::fromLatin1(key), {}};
    };
    std::vector<SettingSection> sections = {
        {QStringLiteral("type"),
         QStringLiteral("style"),
         true,
         {{QStringLiteral("tab"), QStringLiteral("tab"), QStringLiteral("view_carousel")},
          {QStringLiteral("list"), QStringLiteral("list"), QStringLiteral("list")}}},
        {QStringLiteral("sortType"),
         QStringLiteral("sort"),
         true,
         {{QStringLiteral("none"), QStringLiteral("defaultText"), QStringLiteral("sort")},
          {QStringLiteral("delay"), QStringLiteral("delay"), QStringLiteral("network_ping")},
          {QStringLiteral("name"), QStringLiteral("name"), QStringLiteral("sort_by_alpha")}}},
        {QStringLiteral("layout"), QStringLiteral("layout"), false, {text("loose", "loose"), text("standard", "standard"), text("tight", "tight")}},
        {QStringLiteral("cardType"), QStringLiteral("size"), false, {text("expand", "expand"), text("shrink", "shrink"), text("min", "min")}},
    };
    // The icon style is offered for the list type only, so list has five sections and any other
    // type four.
    if (type == ProxiesType::list) {
        sections.push_back({QStringLiteral("iconStyle"),
                            QStringLiteral("iconStyle"),
                            false,
                            {text("none", "none"), text("standard", "standard"), text("icon", "onlyIcon")}});
    }
    return sections;
}

ProxiesSettingModel::ProxiesSettingModel(ProviderContainer& cells, const AppLocalizations& texts, QObject* parent)
    : QObject(parent), _cells(cells), _texts(texts) {
    // Read before rebuildSections runs, because the sections depend on _shown.type.
    _shown = _cells.read(proxiesStyleSettingProvider);
    _watch = _cells.watch(proxiesStyleSettingProvider, [this] { follow(); });
    // Labels are looked up when the sections are built, so new texts need a rebuild.
    connect(&_texts, &AppLocalizations::textsChanged, this, &ProxiesSettingModel::rebuildSections);
    rebuildSections();
}

QString ProxiesSettingModel::type() const { return enumNameText(_shown.type); }
QString ProxiesSettingModel::sortType() const { return enumNameText(_shown.sortType); }
QString ProxiesSettingModel::layout() const { return enumNameText(_shown.layout); }
QString ProxiesSettingModel::iconStyle() const { return enumNameText(_shown.iconStyle); }
QString ProxiesSettingModel::cardType() const { return enumNameText(_shown.cardType); }

QString ProxiesSettingModel::selected(const QString& field) const { return settingFieldValue(_shown, field); }

// Starts from the cell's current value rather than _shown, so the other fields are written back as
// they stand. Choosing the value already set, or an unknown one, ends at the comparison. No signal
// is sent from here; that is left to follow().
void ProxiesSettingModel::choose(const QString& field, const QString& value) {
    const ProxiesStyleProps current = _cells.read(proxiesStyleSettingProvider);
    const ProxiesStyleProps next = withSettingField(current, field, value);
    if (next == current) {
        return;
    }
    _cells.notifier(proxiesStyleSettingProvider).update([next](const ProxiesStyleProps&) { return next; });
}

void ProxiesSettingModel::follow() {
    const ProxiesStyleProps next = _cells.read(proxiesStyleSettingProvider);
    // _shown takes the new value before any signal, so slots read the new state, while before
    // keeps the old one for the comparisons.
    const ProxiesStyleProps before = std::exchange(_shown, next);
    if (before.type != next.type) {
        emit typeChanged();
        // The type is the only style field that decides which sections exist, so the other changes
        // need no rebuild.
        rebuildSections();
    }
    if (before.sortType != next.sortType) {
        emit sortTypeChanged();
    }
    if (before.layout != next.layout) {
        emit layoutChanged();
    }
    if (before.iconStyle != next.iconStyle) {
        emit iconStyleChanged();
    }
    if (before.cardType != next.cardType) {
        emit cardTypeChanged();
    }
}

// Joins the section descriptions with the current texts into the maps QML reads. Going from list
// to another type, for example, drops the iconStyle section.
void ProxiesSettingModel::rebuildSections() {
    QVariantList sections;
    for (const proxies_setting::SettingSection& section : proxies_setting::settingSections(_shown.type)) {
        QVariantList choices;
        for (const proxies_setting::SettingChoice& choice : section.choices) {
            choices.append(QVariantMap{{QStringLiteral("value"), choice.value},
                                       {QStringLiteral("label"), _texts.textForKey(choice.labelKey)},
                                       {QStringLiteral("icon"), choice.icon}});
        }
        sections.append(QVariantMap{{QStringLiteral("field"), section.field},
                                    {QStringLiteral("title"), _texts.textForKey(section.titleKey)},
                                    {QStringLiteral("infoCards"), section.infoCards},
                                    {QStringLiteral("choices"), choices}});
    }
    // The lists are compared by content, so a rebuild that yields the same sections sends no
    // signal and QML keeps its items.
    if (sections != _sections) {
        _sections = sections;
        emit sectionsChanged();
    }
}
