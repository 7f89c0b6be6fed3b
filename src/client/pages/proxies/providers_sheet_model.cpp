#include "pages/proxies/providers_sheet_model.h"

#include <QtCore/QVariantMap>

#include <stdexcept>
#include <utility>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/file_ext.h"
#include "common/string_extension.h"
#include "controller/proxies_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/shell_services.h"
#include "core/core_controller.h"
#include "l10n/app_localizations.h"
#include "pages/proxies/providers_sheet.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"

namespace {

// Raised into safeRun, which shows its text.
std::runtime_error providersSheetError(const QString& text) { return std::runtime_error(text.toStdString()); }

}  // namespace

ProvidersSheetModel::ProvidersSheetModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    _providersWatch = _s.cells.watch(providersProvider, [this] { rebuild(true); });
    rebuild(true);
}

ProvidersSheetModel::~ProvidersSheetModel() { *_alive = false; }

void ProvidersSheetModel::rebuild(bool rewatch) {
    _providers = _s.cells.read(providersProvider);
    // The rows' updating flags are followed too, watched anew when the list changes; the old
    // watches go after the new ones hold.
    std::vector<Subscription> watches;
    QVariantList sections;
    for (const providers_sheet::Section& section : providers_sheet::sections(_providers)) {
        QVariantList rows;
        for (const ExternalProvider& p : section.providers) {
            const auto flag = isUpdatingProvider(ExternalProviderExt::updatingKey(p));
            if (rewatch) {
                watches.push_back(_s.cells.watch(flag, [this] { rebuild(false); }));
            }
            QVariantMap row{{QStringLiteral("name"), p.name},
                            {QStringLiteral("title"), StringExtension::shownName(p.name)},
                            {QStringLiteral("description"), StringExtension::shownName(providers_sheet::description(p, _s.clock, _s.texts))},
                            {QStringLiteral("canSync"), providers_sheet::canSync(p)},
                            {QStringLiteral("updating"), _s.cells.read(flag)}};
            if (p.subscriptionInfo) {
                row.insert(QStringLiteral("subscription"),
                           QVariantMap{{QStringLiteral("upload"), p.subscriptionInfo->upload},
                                       {QStringLiteral("download"), p.subscriptionInfo->download},
                                       {QStringLiteral("total"), p.subscriptionInfo->total},
                                       {QStringLiteral("expire"), p.subscriptionInfo->expire}});
            }
            rows.push_back(row);
        }
        sections.push_back(QVariantMap{{QStringLiteral("title"), _s.texts.lookup(section.titleKey)}, {QStringLiteral("providers"), rows}});
    }
    if (rewatch) {
        _flagWatches = std::move(watches);
    }
    if (sections != _sections) {
        _sections = std::move(sections);
        emit sectionsChanged();
    }
}

std::optional<ExternalProvider> ProvidersSheetModel::provider(const QString& name) const {
    for (const ExternalProvider& p : _providers) {
        if (p.name == name) {
            return p;
        }
    }
    return std::nullopt;
}

void ProvidersSheetModel::updateAll() { detached(updateAllTask()); }
void ProvidersSheetModel::sync(const QString& name) { detached(syncTask(name)); }
void ProvidersSheetModel::sideLoad(const QString& name) { detached(sideLoadTask(name)); }

namespace {

// One update of update-all: its failure, thrown or answered, as the core's text.
QCoro::Task<void> updateOneProvider(ProxiesControllerExt& proxies, ExternalProvider provider,
                                    std::shared_ptr<std::vector<UpdatingMessage>> messages) {
    const QString name = provider.name;
    QString failure;
    try {
        failure = co_await proxies.updateProvider(std::move(provider));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        messages->push_back({StringExtension::shownName(name), failure});
    }
}

}  // namespace

QCoro::Task<void> ProvidersSheetModel::updateAllTask() {
    const auto alive = _alive;
    ProxiesControllerExt& proxies = _s.proxies;
    GlobalState& global = _s.global;
    // Every update starts before the first is awaited; failures gather in completion order.
    auto messages = std::make_shared<std::vector<UpdatingMessage>>();
    std::vector<QCoro::Task<void>> running;
    for (const ExternalProvider& p : _s.cells.read(providersProvider)) {
        running.push_back(updateOneProvider(proxies, p, messages));
    }
    for (auto& task : running) {
        co_await std::move(task);
    }
    proxies.updateGroupsDebounce();
    if (*alive && !messages->empty()) {
        co_await global.showAllUpdatingMessagesDialog(std::vector<UpdatingMessage>(*messages));
    }
}

QCoro::Task<void> ProvidersSheetModel::syncTask(QString name) {
    const std::optional<ExternalProvider> found = provider(name);
    if (!found || !providers_sheet::canSync(*found)) {
        co_return;
    }
    ProxiesControllerExt& proxies = _s.proxies;
    SafeRunOptions options;
    options.silence = false;
    co_await _s.runner.safeRun<void>(
        [&proxies, p = *found]() -> QCoro::Task<void> {
            const QString failure = co_await proxies.updateProvider(p);
            if (!failure.isEmpty()) {
                throw providersSheetError(failure);
            }
        },
        std::move(options));
    proxies.updateGroupsDebounce();
}

QCoro::Task<void> ProvidersSheetModel::sideLoadTask(QString name) {
    const std::optional<ExternalProvider> found = provider(name);
    if (!found) {
        co_return;
    }
    co_await _s.runner.safeRun<void>([this, p = *found] { return sideLoadBody(p); });
}

QCoro::Task<void> ProvidersSheetModel::sideLoadBody(ExternalProvider p) {
    Services s = _s;
    const Result<PickedFile> picked = co_await s.picker.pickerFile();
    if (!picked.isSuccess()) {
        throw providersSheetError(picked.message);
    }
    if (!picked.data || !picked.data->bytes || !p.path || p.path->isEmpty()) {
        co_return;
    }
    // Whatever happens from here, the groups are read anew.
    struct RefreshAfter {
        ProxiesControllerExt& proxies;
        ~RefreshAfter() { proxies.updateGroupsDebounce(); }
    } refresh{s.proxies};
    const std::optional<QString> folder = s.providersFolder ? s.providersFolder() : std::nullopt;
    const std::optional<QString> target = folder ? providers_sheet::sideLoadTarget(*p.path, *folder) : std::nullopt;
    if (!target) {
        throw providersSheetError(QStringLiteral("provider path outside the profile's providers folder"));
    }
    const providers_sheet::Decoded decoded = providers_sheet::decodeStrictly(*picked.data->bytes);
    if (!decoded.text) {
        throw providersSheetError(decoded.error);
    }
    const QString answer = co_await s.core.sideLoadExternalProvider(*decoded.text, p.name);
    if (!answer.isEmpty()) {
        throw providersSheetError(answer);
    }
    const FileStatus written = FileExt::replaceAtomically(*target, *picked.data->bytes);
    if (!written.ok()) {
        throw providersSheetError(written.error());
    }
    std::optional<ExternalProvider> readBack = co_await s.core.getExternalProvider(p.name);
    s.proxies.setProvider(std::move(readBack));
}
