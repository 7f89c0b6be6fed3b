#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "gateway/gateway_client.h"
#include "gateway/region_access.h"
#include "widgets/page_view_model.h"

// The region-pass texts in the locale's language: English, Simplified or Traditional Chinese
// (script "Hant", or the countries TW, HK and MO), Japanese, Russian or Persian. Keys: "title",
// "description", "code", "submit", "recheck", "checking", "expiry", "invalid", "limited",
// "disabled", "unavailable", "denied", "unconfirmed"; empty for another key.
QString regionPassCopy(const QString& key, const QString& locale);

// The access-code dialog: the code is redeemed once, then the region decision is asked again
// until it allows (the dialog closes with true) or the user cancels (false). Every step that
// waited first checks that the dialog is still shown.
class RegionPassDialogModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool redeemed READ redeemed NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString codeLabel READ codeLabel CONSTANT)
    Q_PROPERTY(QString mainText READ mainText NOTIFY changed)

public:
    struct Services {
        // The locale name the texts and the expiry's date are chosen by.
        QString locale;
        // The gateway's redemption of a code, and the region decision asked again.
        std::function<QCoro::Task<GwResult>(QString code)> redeem;
        std::function<QCoro::Task<RegionAccessDecision>()> recheck;
    };

    explicit RegionPassDialogModel(Services services, QObject* parent = nullptr);

    QString code() const { return _code; }
    void setCode(const QString& code);
    bool busy() const { return _busy; }
    bool redeemed() const { return _expiresAt.has_value(); }
    // "Valid until", the medium date and the local time of day; empty before a redemption.
    QString expiryText() const;
    // The error's text; empty without one.
    QString error() const { return _error.isEmpty() ? QString() : copy(_error); }
    QString errorKey() const { return _error; }
    QString title() const { return copy("title"); }
    QString description() const { return copy("description"); }
    QString codeLabel() const { return copy("code"); }
    // "checking" while busy, "submit" before a redemption, "recheck" after.
    QString mainText() const;

    // The main button or Enter in the field; nothing while busy.
    Q_INVOKABLE void submit();
    // The cancel button; nothing while busy.
    Q_INVOKABLE void cancel();

    QCoro::Task<void> _submit();

signals:
    void changed();

private:
    QString copy(const QString& key) const { return regionPassCopy(key, _s.locale); }
    void setError(const QString& key);

    Services _s;
    QString _code;
    bool _busy = false;
    std::optional<qint64> _expiresAt;
    QString _error;
};
