/*
 * Backs the geo data page, where each row shows a core data file's size, age and download address,
 * and can have the core update the file or let the user change the address. Rows take their
 * address from the config cell; an edit writes only to that cell, and the row's listener brings it
 * back through rebuild(). File facts are read on a worker, and a generation counter drops reads
 * that a later one has overtaken. The page and its rows share one shown flag, which the update and
 * the address change check after their awaits.
 */
#include "pages/resources/resources_view_model.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <stdexcept>
#include <utility>

#include "common/async/detached.h"
#include "common/async/run_on_worker.h"
#include "common/record.h"
#include "common/string_extension.h"
#include "controller/safe_run.h"
#include "l10n/age_text.h"
#include "l10n/app_localizations.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

const QUrl GEO_URL_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Resources/UpdateGeoUrlFormDialog.qml")};

// The literal the address change fails with.
constexpr auto INVALID_URL = "Invalid url";

// The row's order and keys; the file names are the core protocol's.
struct GeoRowSpec {
    const char* name;
    const char* key;
};
constexpr GeoRowSpec GEO_ROWS[] = {{"GEOIP", "geoip"}, {"GEOSITE", "geosite"}, {"MMDB", "mmdb"}, {"ASN", "asn"}};

// Size and modification time of a file; none when it cannot be read.
std::optional<FileInfo> fileInfoOf(const QString& path) {
    const QFileInfo file(path);
    // A directory under the expected name fails isFile(), so it is treated like a missing file.
    if (!file.isFile() || !file.isReadable()) {
        return std::nullopt;
    }
    return FileInfo{file.size(), WallTime{std::chrono::milliseconds(file.lastModified().toMSecsSinceEpoch())}};
}

// The core's answer as the update's outcome: none (no answer in time) and an error text fail.
QCoro::Task<void> updateOnCore(GeoRowServices s, UpdateGeoDataParams params) {
    const std::optional<QString> answer = co_await s.updateGeoData(std::move(params));
    // Failures leave as exceptions, which pass through the co_await into the guarded run of
    // handleUpdateGeoDataItem(); only an empty answer returns normally.
    if (!answer) {
        throw std::runtime_error(s.texts.timeoutLabel().toStdString());
    }
    if (!answer->isEmpty()) {
        throw std::runtime_error(answer->toStdString());
    }
}

}  // namespace

namespace GeoItems {

const std::vector<GeoItem>& all() {
    // Built on the first call and then kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<GeoItem> items = [] {
        std::vector<GeoItem> out;
        for (const GeoRowSpec& spec : GEO_ROWS) {
            const QString name = QString::fromLatin1(spec.name);
            // The result of forType() is used unchecked, so a name added to GEO_ROWS must be one
            // it knows.
            out.push_back(GeoItem{name, QString::fromLatin1(spec.key), UpdateGeoDataParams::forType(name)->geoName});
        }
        return out;
    }();
    return items;
}

std::optional<QString> addressOf(const GeoXUrl& urls, const QString& key) {
    // The JSON form lets a row pick its address by key, without a branch for each field of
    // GeoXUrl.
    const Json json = record::toJson(urls);
    const auto found = json.find(key.toStdString());
    // A value that is null or not a string counts as none too; an empty string is still an
    // address, so hasUrl() is true for it.
    if (found == json.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

GeoXUrl withAddress(const GeoXUrl& urls, const QString& key, const QString& address) {
    Json json = record::toJson(urls);
    json[key.toStdString()] = address.toStdString();
    return GeoXUrl::safeFormJson(json);
}

}  // namespace GeoItems

GeoDataListItemModel::GeoDataListItemModel(GeoItem item, GeoRowServices services, std::shared_ptr<bool> shown, QObject* parent)
    : QObject(parent), _item(std::move(item)), _s(std::move(services)), _shown(std::move(shown)) {
    // Only this row's address rebuilds it.
    _watch = _s.cells.listen(patchClashConfigProvider, [this](const ClashConfig& previous, const ClashConfig& next) {
        // Optionals are compared, so an address that appears or vanishes also counts as a change,
        // while edits to another row's address do not.
        if (GeoItems::addressOf(previous.geoXUrl, _item.key) != GeoItems::addressOf(next.geoXUrl, _item.key)) {
            rebuild();
        }
    });
    // The size and age are told in the current language.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, [this] {
        // Without facts the text stays "": a read still running will format its result with the
        // new texts when it ends.
        if (_info) {
            _desc = FileInfoExt::desc(*_info, _s.clock, _s.texts);
            emit descChanged();
        }
    });
    // The first read starts here, before the page is opened.
    rebuild();
}

GeoDataListItemModel::~GeoDataListItemModel() = default;

// The address is current when this returns; the file facts follow later. The read starts even when
// the address is the same, because an update changes the file and not the address.
void GeoDataListItemModel::rebuild() {
    const auto url = GeoItems::addressOf(_s.cells.read(patchClashConfigProvider).geoXUrl, _item.key);
    if (url != _url) {
        _url = url;
        emit urlChanged();
    }
    // The increment outdates any read still running: if read 3 is on the worker, this starts read
    // 4, and read 3 then finds 4 in the row and ends without a signal.
    detached(readFileInfo(++_readGeneration));
}

QCoro::Task<void> GeoDataListItemModel::readFileInfo(quint64 generation) {
    const QPointer<GeoDataListItemModel> self(this);
    if (!_desc.isEmpty()) {
        _desc.clear();
        emit descChanged();
    }
    _info.reset();
    // The path is worked out here and captured by value, so the worker touches no member of the
    // row.
    auto read = [path = QDir(_s.homeDir).filePath(_item.fileName)] { return fileInfoOf(path); };
    const std::optional<FileInfo> info = co_await runOnWorker(std::move(read));
    // The row may have been destroyed during the await, so `self` is tested before the generation,
    // which lives in the row.
    if (!self || generation != self->_readGeneration) {
        co_return;
    }
    self->_info = info;
    self->_desc = info ? FileInfoExt::desc(*info, self->_s.clock, self->_s.texts) : QString();
    // Overtaken reads are not counted. The count goes up before readEnded, so a waiter woken by
    // the signal sees the new number.
    ++self->_reads;
    emit self->descChanged();
    emit self->readEnded();
}

void GeoDataListItemModel::setBusy(bool busy) {
    if (busy != _busy) {
        _busy = busy;
        emit busyChanged();
    }
}

void GeoDataListItemModel::sync() { detached(handleUpdateGeoDataItem()); }

void GeoDataListItemModel::editUrl() { detached(updateUrl()); }

QCoro::Task<void> GeoDataListItemModel::handleUpdateGeoDataItem() {
    if (_busy) {
        co_return;  // the ring stands where Sync was
    }
    const QPointer<GeoDataListItemModel> self(this);
    // The coroutine keeps its own copy of the services, so it can finish after the row is gone.
    // The references inside the copy still need their targets to outlive the run.
    const GeoRowServices s = _s;
    const UpdateGeoDataParams params{_item.name, _item.fileName};
    // Set before the first suspension, so a second sync() meanwhile stops at the check above.
    setBusy(true);
    SafeRunOptions options;
    options.silence = false;
    // The flag goes off before a failure is shown, as the update's own last step.
    options.onEnd = [self] {
        if (self) {
            self->setBusy(false);
        }
    };
    co_await s.runner.safeRun<void>([s, params] { return updateOnCore(s, params); }, std::move(options));
    // A hidden page skips the read; open() makes it when the page is shown again.
    if (self && *self->_shown) {
        self->rebuild();
    }
}

QCoro::Task<void> GeoDataListItemModel::updateUrl() {
    const QPointer<GeoDataListItemModel> self(this);
    const GeoRowServices s = _s;
    const GeoItem item = _item;
    const QString current = url();
    // A default-constructed GeoXUrl supplies the default address for the row's key.
    const QString fallback = GeoItems::addressOf(GeoXUrl{}, item.key).value_or(QString());
    const QVariantMap properties{{QStringLiteral("title"), item.name},
                                 {QStringLiteral("url"), current},
                                 {QStringLiteral("defaultUrl"), fallback}};
    const std::optional<QVariant> answer = co_await s.showCommonDialog(CommonDialogRequest{GEO_URL_DIALOG, properties});
    // A dismissed dialog, a destroyed row or a page closed in the meantime leaves the config as it
    // was.
    if (!answer || !self || !*self->_shown) {
        co_return;
    }
    const QString text = answer->toString();
    // Tested before the URL check, so confirming the present address unchanged gives no error,
    // even if it is not a valid URL.
    if (text == current) {
        co_return;
    }
    if (!StringExtension::isUrl(text)) {
        MessageOptions options;
        options.title = item.name;
        co_await s.showMessage(QString::fromLatin1(INVALID_URL), std::move(options));
        co_return;
    }
    // The change is applied to the config handed to the callback, not to one saved before the
    // dialog opened.
    s.cells.notifier(patchClashConfigProvider).update([&item, &text](ClashConfig config) {
        config.geoXUrl = GeoItems::withAddress(config.geoXUrl, item.key, text);
        return config;
    });
}

ResourcesViewModel::ResourcesViewModel(GeoRowServices services, QObject* parent) : QObject(parent) {
    for (const GeoItem& item : GeoItems::all()) {
        // Rows get no QObject parent because the unique_ptr owns them; a parent would be a second
        // owner.
        _rows.push_back(std::make_unique<GeoDataListItemModel>(item, services, _shown));
    }
}

ResourcesViewModel::~ResourcesViewModel() = default;

QList<QObject*> ResourcesViewModel::items() const {
    QList<QObject*> out;
    for (const auto& row : _rows) {
        out.append(row.get());
    }
    return out;
}

void ResourcesViewModel::open() {
    *_shown = true;
    for (const auto& row : _rows) {
        // This read also overtakes the one from the row's constructor if that is still running.
        row->rebuild();
    }
}

// File reads and a core update already under way go on; the update then skips its reread, and an
// address dialog's answer is dropped.
void ResourcesViewModel::close() { *_shown = false; }
