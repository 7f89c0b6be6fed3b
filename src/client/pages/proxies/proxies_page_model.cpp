/*
 * Mirrors four watched cells into plain fields and signals only real changes, so the page's
 * bindings are not re-evaluated for nothing. Each cell has one reader lambda, used both as the
 * watch callback and for the first read in the constructor. Searches go the other way, straight
 * into the query cell, and the two sheets are opened through the dialog service with their view
 * models attached.
 */
#include "pages/proxies/proxies_page_model.h"

#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

const QUrl SETTING_SHEET{QStringLiteral("qrc:/Vemra/Pages/Proxies/ProxiesSetting.qml")};
const QUrl PROVIDERS_SHEET{QStringLiteral("qrc:/Vemra/Pages/Proxies/ProvidersSheet.qml")};

// Sets `field` to `value`, telling `changed` when it moved.
template <typename Changed>
void set(ProxiesPageModel* self, bool& field, bool value, Changed changed) {
    // The field is written before the signal, so a slot that calls the getter sees the new value.
    if (field != value) {
        field = value;
        emit(self->*changed)();
    }
}

}  // namespace

ProxiesPageModel::ProxiesPageModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    const auto readProviders = [this] {
        set(this, _hasProviders, !_s.cells.read(providersProvider).empty(), &ProxiesPageModel::hasProvidersChanged);
    };
    const auto readStyle = [this] {
        ProxiesStyleProps style = _s.cells.read(proxiesStyleSettingProvider);
        // Compared before _style is overwritten. Only the card type and icon style count here; a
        // new sort order, for instance, is stored without styleChanged.
        const bool moved = style.cardType != _style.cardType || style.iconStyle != _style.iconStyle;
        _style = style;
        if (moved) {
            emit styleChanged();
        }
        set(this, _tab, style.type == ProxiesType::tab, &ProxiesPageModel::tabChanged);
    };
    const auto readLoading = [this] {
        set(this, _loading, _s.cells.read(loadingProvider(LoadingTag::proxies)), &ProxiesPageModel::loadingChanged);
    };
    const auto readLabel = [this] {
        const bool onPage = _s.cells.read(currentPageLabelProvider) == PageLabel::proxies;
        // Only the step from this page to another counts. _onPage starts false, so the first read
        // cannot emit pageLeft.
        const bool left = _onPage && !onPage;
        _onPage = onPage;
        if (left) {
            emit pageLeft();
        }
    };
    _watchProviders = _s.cells.watch(providersProvider, readProviders);
    _watchStyle = _s.cells.watch(proxiesStyleSettingProvider, readStyle);
    _watchLoading = _s.cells.watch(loadingProvider(LoadingTag::proxies), readLoading);
    _watchLabel = _s.cells.watch(currentPageLabelProvider, readLabel);
    // These first reads set the fields to the current values, as the watches are there for later
    // changes.
    readProviders();
    readStyle();
    readLoading();
    readLabel();
}

QString ProxiesPageModel::cardType() const { return enumNameText(_style.cardType); }

QString ProxiesPageModel::iconStyle() const { return enumNameText(_style.iconStyle); }

void ProxiesPageModel::search(const QString& text) { _s.cells.notifier(queryProvider(QueryTag::proxies)).setValue(text); }

void ProxiesPageModel::openSettings() {
    // The variant holds a bare pointer, so the setting model must outlive the sheet. The sheet's
    // QML receives it under the name settingModel.
    SheetRequest request{SETTING_SHEET, {{QStringLiteral("settingModel"), QVariant::fromValue(_s.settingModel)}}, QStringLiteral("proxiesSetting")};
    request.scrollControlled = true;
    detached(_s.dialogs.showSheet(std::move(request)));
}

void ProxiesPageModel::openProviders() {
    detached(_s.dialogs.showExtend(
        ExtendRequest{PROVIDERS_SHEET, {{QStringLiteral("sheetModel"), QVariant::fromValue(_s.providersModel)}}, QStringLiteral("providers")}));
}
