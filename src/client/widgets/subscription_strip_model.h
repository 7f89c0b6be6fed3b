#pragma once

#include <QtCore/QObject>

#include "widgets/kit_rules.h"

// SubscriptionInfoView's bar and text for QML (KitRules::subscriptionStrip). Byte counts and
// the expiry (Unix seconds) arrive as QML numbers, exact below 2^53.
class SubscriptionStripModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double upload READ upload WRITE setUpload NOTIFY inputChanged)
    Q_PROPERTY(double download READ download WRITE setDownload NOTIFY inputChanged)
    Q_PROPERTY(double total READ total WRITE setTotal NOTIFY inputChanged)
    Q_PROPERTY(double expire READ expire WRITE setExpire NOTIFY inputChanged)
    // What stands for the expiry of a subscription without an end; bound to KitStrings.infiniteTime
    // so it follows the language.
    Q_PROPERTY(QString infiniteText READ infiniteText WRITE setInfiniteText NOTIFY inputChanged REQUIRED)
    Q_PROPERTY(bool shown READ shown NOTIFY stripChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stripChanged)
    Q_PROPERTY(QString text READ text NOTIFY stripChanged)

public:
    using QObject::QObject;

    double upload() const { return static_cast<double>(_info.upload); }
    void setUpload(double value);
    double download() const { return static_cast<double>(_info.download); }
    void setDownload(double value);
    double total() const { return static_cast<double>(_info.total); }
    void setTotal(double value);
    double expire() const { return static_cast<double>(_info.expire); }
    void setExpire(double value);
    QString infiniteText() const { return _infiniteText; }
    void setInfiniteText(const QString& text);

    bool shown() const { return _strip.shown; }
    double progress() const { return _strip.progress; }
    QString text() const { return _strip.text; }

signals:
    void inputChanged();
    void stripChanged();

private:
    void set(qint64 SubscriptionInfo::*field, double value);
    void update();

    SubscriptionInfo _info;
    QString _infiniteText;
    KitRules::SubscriptionStrip _strip;
};
