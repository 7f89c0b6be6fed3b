#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

#include "common/utils_ext.h"

class AppLocalizations;
class MessageRegistry;

// The region-unavailable page's title, message and button label.
struct RegionCopy {
    QString title;
    QString message;
    QString button;
    bool operator==(const RegionCopy&) const = default;
};

namespace region_unavailable {

// The catalogue the page speaks, by the frame's language: Chinese (Traditional, "zh_TW", for
// the script "hant" in any case or the countries TW, HK and MO, else Simplified, "zh_CN"),
// Russian, Japanese, Persian; English ("en") otherwise.
QString catalogueFor(const UtilsExt::LocaleParts& locale);

// The page's texts from the catalogue of `locale`; English where that catalogue cannot be read.
RegionCopy regionCopy(MessageRegistry& catalogues, const UtilsExt::LocaleParts& locale);

// The title followed by the observed country: in full-width brackets for Chinese, after a blank
// in parentheses otherwise; the title alone without a country.
QString regionTitle(const QString& title, const QString& country, const QString& languageCode);

}  // namespace region_unavailable

// The page shown while the region gate denies the client: its texts in the frame's language,
// the title with the observed country, and a retry that is busy while a check runs. The frame
// hands it the gate's state and the locale each time either changes.
class RegionUnavailableViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString button READ button NOTIFY changed)

public:
    // `retry` starts a new check (the page's button).
    RegionUnavailableViewModel(AppLocalizations& texts, std::function<void()> retry, QObject* parent = nullptr);

    bool checking() const { return _checking; }
    QString title() const { return _title; }
    QString message() const { return _copy.message; }
    QString button() const { return _copy.button; }

    // The gate's state (a check in flight, the country it observed) and the frame's locale.
    void show(bool checking, const QString& country, const UtilsExt::LocaleParts& locale);

    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    AppLocalizations& _texts;
    std::function<void()> _retry;
    bool _checking = false;
    RegionCopy _copy;
    QString _title;
};
