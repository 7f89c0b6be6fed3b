#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/dialog_service.h"
#include "models/core_protocol.h"
#include "models/view_state.h"
#include "providers/cell.h"
#include "providers/global_state.h"

class AppLocalizations;
class ProviderContainer;
class SafeRunner;

// One geo data file of the core: its name (the row's title and the geo type sent to the core),
// the key of its download address in GeoXUrl's JSON form, and its file in the support folder.
struct GeoItem {
    QString name;
    QString key;
    QString fileName;
    bool operator==(const GeoItem&) const = default;
};

namespace GeoItems {
// GEOIP, GEOSITE, MMDB and ASN, in this order, each over UpdateGeoDataParams' own file name.
const std::vector<GeoItem>& all();
// The address under `key` in `urls`' JSON form; none for a key it lacks.
std::optional<QString> addressOf(const GeoXUrl& urls, const QString& key);
// `urls` with `key` holding `address`, read back through the JSON form (missing keys default).
GeoXUrl withAddress(const GeoXUrl& urls, const QString& key, const QString& address);
}  // namespace GeoItems

// What the rows of the geo page share.
struct GeoRowServices {
    ProviderContainer& cells;
    const AppLocalizations& texts;
    SafeRunner& runner;
    Clock& clock;
    // The support folder the core keeps the geo files in.
    QString homeDir;
    // The core's update of one file: "" for success, its error text, none without an answer.
    std::function<QCoro::Task<std::optional<QString>>(UpdateGeoDataParams params)> updateGeoData;
    std::function<QCoro::Task<std::optional<bool>>(QString message, MessageOptions options)> showMessage;
    // The address dialog, a QML content; none when dismissed.
    std::function<QCoro::Task<std::optional<QVariant>>(CommonDialogRequest request)> showCommonDialog;
};

// One row of the geo page: its file's size and age (read off the loop each time the row's
// address changes or an update ends), its address, its busy flag while the core updates the
// file, and the address change. The description is "" while it is read or when the file cannot
// be read.
class GeoDataListItemModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the resources page")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    // "" when the address cannot be found under the row's key.
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(bool hasUrl READ hasUrl NOTIFY urlChanged)
    // "5.2MB  ·  3 days ago"; "" while read or for a missing file.
    Q_PROPERTY(QString desc READ desc NOTIFY descChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    GeoDataListItemModel(GeoItem item, GeoRowServices services, std::shared_ptr<bool> shown, QObject* parent = nullptr);
    ~GeoDataListItemModel() override;

    const GeoItem& item() const { return _item; }
    QString name() const { return _item.name; }
    QString fileName() const { return _item.fileName; }
    QString url() const { return _url.value_or(QString()); }
    bool hasUrl() const { return _url.has_value(); }
    QString desc() const { return _desc; }
    bool busy() const { return _busy; }
    // The file facts of the latest read; none while reading or for an unreadable file.
    std::optional<FileInfo> fileInfo() const { return _info; }
    // Read generations ended, for waiters.
    quint64 reads() const { return _reads; }

    Q_INVOKABLE void sync();
    Q_INVOKABLE void editUrl();
    // Reads the address and the file facts again.
    void rebuild();

    // The update of the row's file in a guarded run; the row reads its file again afterwards.
    QCoro::Task<void> handleUpdateGeoDataItem();
    // The address dialog and the change of the row's address (nothing is sent to the core).
    QCoro::Task<void> updateUrl();

signals:
    void urlChanged();
    void descChanged();
    void busyChanged();
    void readEnded();

private:
    void setBusy(bool busy);
    QCoro::Task<void> readFileInfo(quint64 generation);

    GeoItem _item;
    GeoRowServices _s;
    std::shared_ptr<bool> _shown;
    std::optional<QString> _url;
    std::optional<FileInfo> _info;
    QString _desc;
    bool _busy = false;
    quint64 _readGeneration = 0;
    quint64 _reads = 0;
    Subscription _watch;
};

// The geo resources page: the four rows; the page itself keeps nothing else.
class ResourcesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QList<QObject*> items READ items CONSTANT)

public:
    explicit ResourcesViewModel(GeoRowServices services, QObject* parent = nullptr);
    ~ResourcesViewModel() override;

    QList<QObject*> items() const;
    GeoDataListItemModel& row(int index) { return *_rows.at(index); }

    // The page is shown (each row reads its file again), or gone.
    void open();
    void close();

private:
    std::shared_ptr<bool> _shown = std::make_shared<bool>(false);
    std::vector<std::unique_ptr<GeoDataListItemModel>> _rows;
};
