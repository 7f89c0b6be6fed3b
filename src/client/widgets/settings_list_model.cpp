/*
 * Builds the rows of the settings screen as maps for QML and carries out the action of a chosen
 * row. start() subscribes to the settings, the tool selector and the translated texts, then fills
 * the lists; a change in one source rebuilds just the lists that depend on it. activate() receives
 * a row's action string and leads to the language dialog, the loopback tool or a page. A chosen
 * language goes into the settings cell, whose listener then rebuilds the rows.
 */
#include "widgets/settings_list_model.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <utility>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "common/utils_ext.h"
#include "l10n/app_localizations.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/view_state_cells.h"

namespace {

// The language dialog's tags after the follow-system option, in the dialog's order.
const QStringList LANGUAGE_TAGS{QStringLiteral("en"), QStringLiteral("fa"), QStringLiteral("ja"), QStringLiteral("ru"),
                                QStringLiteral("zh_CN"), QStringLiteral("zh_TW")};
// Each is both the action a row carries and the value activate() compares with, so the two sides
// must keep using the same constant.
const QString LANGUAGE = QStringLiteral("language");
const QString LOOPBACK = QStringLiteral("loopback");

// The kit draws a navigation icon without its style suffix.
QString kitIcon(QString icon) {
    // Takes one suffix off the very end: "folder_rounded" becomes "folder", while "rounded_corner"
    // stays as it is.
    static const QRegularExpression style(QStringLiteral("_(rounded|outlined|sharp)\\z"));
    return icon.remove(style);
}

QVariantList toMaps(const std::vector<SettingsListRow>& rows) {
    QVariantList out;
    for (const SettingsListRow& row : rows) {
        out.append(row.toMap());
    }
    return out;
}

}  // namespace

QVariantMap SettingsListRow::toMap() const {
    return {{QStringLiteral("kind"), kind},   {QStringLiteral("action"), action},     {QStringLiteral("icon"), icon},
            {QStringLiteral("title"), title}, {QStringLiteral("subtitle"), subtitle}};
}

SettingsListModel::SettingsListModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

SettingsListModel::~SettingsListModel() = default;

void SettingsListModel::start() {
    // Only the locale and developer mode affect these rows, so other settings changes don't
    // rebuild them.
    _watches.push_back(_s.cells.listen(appSettingProvider, [this](const AppSettingProps& previous, const AppSettingProps& next) {
        if (previous.locale != next.locale || previous.developerMode != next.developerMode) {
            rebuildRows();
        }
    }));
    _watches.push_back(_s.cells.watch(moreToolsSelectorStateProvider, [this] { rebuildMoreRows(); }));
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &SettingsListModel::rebuild);
    rebuild();
}

void SettingsListModel::rebuild() {
    rebuildRows();
    rebuildMoreRows();
}

void SettingsListModel::setScrollPosition(double position) {
    // qFuzzyCompare is relative and so useless next to zero: 0 and 1e-15 would count as different.
    // Adding 1 to both sides makes them equal and saves a needless signal.
    if (!qFuzzyCompare(position + 1, _scrollPosition + 1)) {
        _scrollPosition = position;
        emit scrollPositionChanged();
    }
}

void SettingsListModel::rebuildRows() {
    _settingsRows = toMaps(buildSettingsRows());
    std::vector<SettingsListRow> other;
    // Read on each rebuild, so the row comes and goes as developer mode is switched.
    if (_s.cells.read(appSettingProvider).developerMode) {
        other.push_back(openRow(QStringLiteral("developer"), QStringLiteral("developer_mode"), _s.texts.developerMode()));
    }
    other.push_back(openRow(QStringLiteral("about"), QStringLiteral("info_outline"), _s.texts.about()));
    _otherRows = toMaps(other);
    emit rowsChanged();
}

void SettingsListModel::rebuildMoreRows() {
    std::vector<SettingsListRow> rows;
    for (const NavigationItem& item : _s.cells.read(moreToolsSelectorStateProvider).navigationItems) {
        // The enum's name serves as the row's action and as the key of its title, so renaming a
        // label changes both.
        const QString label = enumNameText(item.label);
        rows.push_back(openRow(label, kitIcon(item.icon), _s.texts.textForKey(label)));
    }
    QVariantList maps = toMaps(rows);
    // The selector can fire without changing the items; comparing first spares QML a rebuild of an
    // identical list.
    if (maps != _moreRows) {
        _moreRows = std::move(maps);
        emit moreRowsChanged();
    }
}

SettingsListRow SettingsListModel::openRow(const QString& route, const QString& icon, QString title, QString subtitle) {
    return {QStringLiteral("open"), route, icon, std::move(title), std::move(subtitle)};
}

SettingsListRow SettingsListModel::loopbackRow(const AppLocalizations& texts) {
    return {QStringLiteral("tap"), LOOPBACK, QStringLiteral("lock_open"), texts.loopback(), texts.loopbackDesc()};
}

SettingsListRow SettingsListModel::languageRow() const {
    return {QStringLiteral("options"), LANGUAGE, QStringLiteral("language"), _s.texts.language(),
            languageName(localeTag(_s.cells.read(appSettingProvider).locale))};
}

// Brings a stored locale into the form of the dialog's tags, joining language, script and country
// with underscores: zh with CN gives "zh_CN". A script stays in, so zh, Hans, CN gives
// "zh_Hans_CN", which equals none of LANGUAGE_TAGS. None in the result means no locale could be
// read.
std::optional<QString> SettingsListModel::localeTag(const std::optional<QString>& locale) {
    const std::optional<UtilsExt::LocaleParts> parts = UtilsExt::getLocaleForString(locale);
    if (!parts) {
        return std::nullopt;
    }
    QString tag = parts->languageCode;
    for (const std::optional<QString>& code : {parts->scriptCode, parts->countryCode}) {
        if (code) {
            tag += u'_' + *code;
        }
    }
    return tag;
}

QVariantList SettingsListModel::languageOptions() {
    // The invalid variant comes first and stands for following the system, so the six tags give
    // seven options.
    QVariantList options{QVariant()};
    for (const QString& tag : LANGUAGE_TAGS) {
        options.append(tag);
    }
    return options;
}

void SettingsListModel::activate(const QString& action) {
    if (action == LANGUAGE) {
        // The dialog stays open past this call, so the coroutine runs on its own and activate()
        // returns at its first real wait.
        detached(chooseLanguage());
    } else if (action == LOOPBACK) {
        _s.startLoopbackTool();
    } else {
        _s.open(action);
    }
}

QCoro::Task<void> SettingsListModel::chooseLanguage() {
    OptionsRequest request{.title = _s.texts.language(), .options = languageOptions()};
    // One text per option in the same order, since the dialog pairs them by index.
    for (const QVariant& option : std::as_const(request.options)) {
        request.texts.append(languageName(option.isValid() ? std::optional(option.toString()) : std::nullopt));
    }
    // With no locale set, `current` keeps its default.
    if (const std::optional<QString> current = localeTag(_s.cells.read(appSettingProvider).locale)) {
        request.current = *current;
    }
    // The model may be destroyed while the dialog is open, so `self` is tested before any member
    // is touched after the wait.
    QPointer<SettingsListModel> self(this);
    const OptionsResult result = co_await _s.dialogs.showOptions(std::move(request));
    // The dialog's none stands for following the system only when it was chosen.
    if (!self || !result.chosen) {
        co_return;
    }
    // A chosen option without a value resets the locale to none, which follows the system;
    // choosing "ja" stores "ja".
    const std::optional<QString> locale = result.value ? std::optional(result.value->toString()) : std::nullopt;
    // Changes the locale alone in the props handed in, so the other settings keep their current
    // values.
    _s.cells.notifier(appSettingProvider).update([&locale](AppSettingProps props) {
        props.locale = locale;
        return props;
    });
}
