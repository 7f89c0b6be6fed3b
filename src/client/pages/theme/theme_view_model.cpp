/*
 * Backs the theme page: it mirrors the stored theme settings in _props, offers them as lists and
 * labels for the view, and writes user choices back. Writes go through store() to the settings
 * cell, and the watch set up in the constructor calls follow(), which refreshes the mirror and
 * signals the view; the setters never change _props themselves. The mark of a swatch chosen for
 * removal lives only here and is not stored. Actions that need a dialog run as detached
 * coroutines, which test that the model still exists before they touch it again.
 */
#include "pages/theme/theme_view_model.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QColor>

#include <utility>

#include "common/async/detached.h"
#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "pages/theme/theme_rules.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// The palette dialog's content.
const QUrl PALETTE_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Theme/PaletteDialog.qml")};

// The mode options of the card, in order: stored mode, message key, icon.
struct ModeOption {
    // The name of this value is handed to the view and comes back through setThemeMode.
    ThemeMode mode;
    const char* labelKey;
    const char* icon;
};
constexpr ModeOption MODE_OPTIONS[] = {
    {ThemeMode::system, "auto", "brightness_auto"},
    {ThemeMode::light, "light", "light_mode"},
    {ThemeMode::dark, "dark", "dark_mode"},
};

// The message key of a variant's text: its stored name and "Scheme".
QString variantKey(DynamicSchemeVariant variant) { return enumNameText(variant) + QStringLiteral("Scheme"); }

// A swatch seeds its scheme from red, green and blue only: an alpha-0 colour of the palette
// shows as its opaque twin.
QColor seedOf(quint32 argb) { return QColor::fromRgb(argb | 0xFF000000U); }

}  // namespace

// The first read fills the mirror before anything can ask for it; later changes arrive through the
// watch. Labels are built from the texts on request, so a change of texts has to signal changed()
// as well, or the view would keep the old wording.
ThemeViewModel::ThemeViewModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    _props = _s.cells.read(themeSettingProvider);
    _watch = _s.cells.watch(themeSettingProvider, [this] { follow(); });
    connect(&_s.texts, &AppLocalizations::textsChanged, this, [this] {
        emit textsChanged();
        emit changed();
    });
}

QString ThemeViewModel::themeMode() const { return enumNameText(_props.themeMode); }

QVariantList ThemeViewModel::themeModes() const {
    QVariantList modes;
    for (const ModeOption& option : MODE_OPTIONS) {
        modes.append(QVariantMap{{QStringLiteral("mode"), enumNameText(option.mode)},
                                 {QStringLiteral("label"), _s.texts.textForKey(QString::fromLatin1(option.labelKey))},
                                 {QStringLiteral("icon"), QString::fromLatin1(option.icon)}});
    }
    return modes;
}

QString ThemeViewModel::variantLabel() const { return _s.texts.lookup(variantKey(_props.schemeVariant)); }

// The first entry is the system swatch, with an invalid colour, selected when no primary colour is
// stored. The list follows in its stored order, so entry i is primaryColors[i - 1], the numbering
// that swatchColor undoes. Selection compares the stored value, alpha included, while the colour
// shown is the opaque one.
QVariantList ThemeViewModel::swatches() const {
    QVariantList out;
    out.append(QVariantMap{{QStringLiteral("color"), QVariant()},
                           {QStringLiteral("selected"), !_props.primaryColor.has_value()},
                           {QStringLiteral("marked"), false}});
    for (const qint64 color : _props.primaryColors) {
        const auto argb = static_cast<quint32>(color);
        out.append(QVariantMap{{QStringLiteral("color"), seedOf(argb)},
                               {QStringLiteral("selected"), _props.primaryColor == color},
                               {QStringLiteral("marked"), _mark == argb}});
    }
    return out;
}

// Reset is withheld while a swatch is marked, even when the colours differ from the defaults.
bool ThemeViewModel::showReset() const { return !_mark && !ThemePageRules::atDefaults(_props); }

QString ThemeViewModel::textScaleLabel() const { return ThemePageRules::textScaleLabel(_props.textScale.scale); }

// Drops a mark left over from an earlier showing of the page.
void ThemeViewModel::open() { setMark(std::nullopt); }

QVariantMap ThemeViewModel::grid(double width) const {
    const ThemePageRules::SwatchGrid grid = ThemePageRules::swatchGrid(width);
    return {{QStringLiteral("columns"), grid.columns}, {QStringLiteral("side"), grid.side}};
}

// Applies one change to the cell's current value, so fields that the change does not touch keep
// what is stored, even if the mirror lags behind. The change, and the locals that callers capture
// by reference, are valid only during this call; they must not be kept for later.
template <typename F>
void ThemeViewModel::store(F change) {
    _s.cells.notifier(themeSettingProvider).update([&change](ThemeProps props) {
        change(props);
        return props;
    });
}

void ThemeViewModel::setThemeMode(const QString& mode) {
    // A name that matches no mode is ignored and the stored mode stays.
    if (const auto parsed = enumFromName<ThemeMode>(mode.toStdString())) {
        store([&](ThemeProps& props) { props.themeMode = *parsed; });
    }
}

void ThemeViewModel::setPureBlack(bool on) {
    store([on](ThemeProps& props) { props.pureBlack = on; });
}

void ThemeViewModel::setTextScaleEnabled(bool on) {
    store([on](ThemeProps& props) { props.textScale.enable = on; });
}

void ThemeViewModel::setTextScale(double scale) {
    store([scale](ThemeProps& props) { props.textScale.scale = scale; });
}

std::optional<quint32> ThemeViewModel::swatchColor(int index) const {
    // Index 0 is the system swatch and has no colour. With seven colours, 1 to 7 map to list
    // positions 0 to 6, while 8 or a negative index yields none.
    if (index <= 0 || index > static_cast<int>(_props.primaryColors.size())) {
        return std::nullopt;
    }
    return static_cast<quint32>(_props.primaryColors[static_cast<std::size_t>(index - 1)]);
}

void ThemeViewModel::tapSwatch(int index) {
    const std::optional<quint32> color = swatchColor(index);
    // Both the system swatch and a bad index yield no colour. Without this test a bad index would
    // go on and switch the selection to the system colour.
    if (index != 0 && !color) {
        return;
    }
    setMark(ThemePageRules::nextMark(ThemePageRules::MarkEvent::tap, color));
    store([&color](ThemeProps& props) { props.primaryColor = color ? std::optional<qint64>(*color) : std::nullopt; });
}

// An index without a colour, the system swatch included, clears an existing mark instead of
// setting one.
void ThemeViewModel::longPressSwatch(int index) {
    setMark(ThemePageRules::nextMark(ThemePageRules::MarkEvent::longPress, swatchColor(index)));
}

void ThemeViewModel::cancelRemoval() { setMark(ThemePageRules::nextMark(ThemePageRules::MarkEvent::cancel, std::nullopt)); }

// The first back action with a mark only clears the mark and keeps the page open; the next one may
// leave.
bool ThemeViewModel::mayLeave() {
    if (!_mark) {
        return true;
    }
    setMark(ThemePageRules::nextMark(ThemePageRules::MarkEvent::back, std::nullopt));
    return false;
}

void ThemeViewModel::add() { detached(handleAdd()); }
void ThemeViewModel::deleteMarked() { detached(handleDel()); }
void ThemeViewModel::reset() { detached(handleReset()); }
void ThemeViewModel::changeSchemeVariant() { detached(handleChangeSchemeVariant()); }

QCoro::Task<void> ThemeViewModel::handleAdd() {
    QPointer<ThemeViewModel> self(this);
    const std::optional<QVariant> answer = co_await _s.showCommonDialog(CommonDialogRequest{PALETTE_DIALOG, {}});
    // The model is tested first, since it may have gone while the dialog was open. A dismissed
    // dialog or an answer that is no colour adds nothing.
    if (!self || !answer || !answer->canConvert<QColor>()) {
        co_return;
    }
    const auto color = static_cast<quint32>(answer->value<QColor>().rgba());
    // Compared with the settings as they are now, not as they were when the dialog opened.
    const std::optional<ThemeProps> next = ThemePageRules::withAddedColor(_s.cells.read(themeSettingProvider), color);
    if (!next) {
        _s.showNotifier(_s.texts.existsTip(_s.texts.colorSchemes()));
        co_return;
    }
    // Only the list is written, so the new colour is offered but not selected.
    store([&next](ThemeProps& props) { props.primaryColors = next->primaryColors; });
}

QCoro::Task<void> ThemeViewModel::handleDel() {
    // Copied before the dialog, because the mark can change or clear while the question is open;
    // the colour removed is the one marked when it was asked.
    const std::optional<quint32> marked = _mark;
    if (!marked) {
        co_return;
    }
    QPointer<ThemeViewModel> self(this);
    const std::optional<bool> confirmed = co_await _s.showMessage(_s.texts.deleteTip(_s.texts.colorSchemes()));
    // A dismissed dialog gives an empty answer, which also differs from true, so only an explicit
    // yes goes on.
    if (!self || confirmed != true) {
        co_return;
    }
    const ThemeProps next = ThemePageRules::withoutColor(_s.cells.read(themeSettingProvider), *marked);
    setMark(ThemePageRules::nextMark(ThemePageRules::MarkEvent::deleted, std::nullopt));
    // Both fields go in one update: removing the selected colour also moves the selection, and
    // watchers should not see a primary colour that is already gone from the list.
    store([&next](ThemeProps& props) {
        props.primaryColors = next.primaryColors;
        props.primaryColor = next.primaryColor;
    });
}

QCoro::Task<void> ThemeViewModel::handleReset() {
    QPointer<ThemeViewModel> self(this);
    const std::optional<bool> confirmed = co_await _s.showMessage(_s.texts.resetTip());
    if (!self || confirmed != true) {
        co_return;
    }
    // Computed inside the update from the stored value, so the mode, pure black and text scale
    // survive the reset.
    store([](ThemeProps& props) { props = ThemePageRules::withDefaultColors(props); });
}

QCoro::Task<void> ThemeViewModel::handleChangeSchemeVariant() {
    OptionsRequest request{.title = _s.texts.colorSchemes(), .current = enumNameText(_props.schemeVariant)};
    // Values and texts are appended in step, so position i of one belongs to position i of the
    // other. The value is the variant's name, which is parsed back below.
    for (const DynamicSchemeVariant variant : enumValues<DynamicSchemeVariant>()) {
        request.options.append(enumNameText(variant));
        request.texts.append(_s.texts.lookup(variantKey(variant)));
    }
    QPointer<ThemeViewModel> self(this);
    const OptionsResult result = co_await _s.dialogs.showOptions(std::move(request));
    // Closing the dialog without a choice changes nothing, and neither does a name that fails to
    // parse.
    if (!self || !result.chosen || !result.value) {
        co_return;
    }
    if (const auto variant = enumFromName<DynamicSchemeVariant>(result.value->toString().toStdString())) {
        store([&variant](ThemeProps& props) { props.schemeVariant = *variant; });
    }
}

// Both signals are sent on each change, without comparing old and new, since the swatches depend
// on the stored colours as much as the other properties do.
void ThemeViewModel::follow() {
    _props = _s.cells.read(themeSettingProvider);
    emit changed();
    emit swatchesChanged();
}

void ThemeViewModel::setMark(std::optional<quint32> mark) {
    // Signals only a real change, so clearing an absent mark, as each plain tap does, does not
    // rebuild the swatches.
    if (mark != _mark) {
        _mark = mark;
        emit swatchesChanged();
    }
}
