#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

#include "widgets/page_view_model.h"

class AppLocalizations;
class Clipboard;
class DialogService;
class GatewayClient;

// The emergency recovery page: new endpoint lists from the cloud rescue sources, or from a
// recovery code pasted from support. It collects the code, runs the gateway's operation and
// shows its outcome; the gateway decides whether a code is valid. Once the page has gone, a
// running operation still completes in the gateway, and its outcome is shown nowhere.
class RescueImportViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    // Whether the result card shows, and whether it tells a success.
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY stateChanged)
    Q_PROPERTY(bool success READ success NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    // The main button's text: "Paste & recover", or "Recovering…" while busy.
    Q_PROPERTY(QString recoverText READ recoverText NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString whenTitle READ whenTitle NOTIFY textsChanged)
    Q_PROPERTY(QString whenBody READ whenBody NOTIFY textsChanged)
    Q_PROPERTY(QString autoText READ autoText NOTIFY textsChanged)
    Q_PROPERTY(QString autoHint READ autoHint NOTIFY textsChanged)
    Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY textsChanged)
    Q_PROPERTY(QString codeHint READ codeHint NOTIFY textsChanged)
    Q_PROPERTY(QString pasteTooltip READ pasteTooltip NOTIFY textsChanged)

public:
    static const QUrl PAGE;

    struct Services {
        GatewayClient& gateway;
        Clipboard& clipboard;
        const AppLocalizations& texts;
    };

    explicit RescueImportViewModel(Services services, QObject* parent = nullptr);

    QString code() const { return _code; }
    void setCode(const QString& code);
    bool busy() const { return _busy; }
    bool hasResult() const { return _success.has_value(); }
    bool success() const { return _success.value_or(false); }
    QString message() const { return _message; }
    QString recoverText() const;
    QString title() const;
    QString whenTitle() const;
    QString whenBody() const;
    QString autoText() const;
    QString autoHint() const;
    QString codeLabel() const;
    QString codeHint() const;
    QString pasteTooltip() const;

    // The clipboard's text, trimmed, replaces the field's when it is not empty.
    Q_INVOKABLE void pasteFromClipboard();
    // Imports the field's code (pasted first when the field is blank); nothing while busy.
    Q_INVOKABLE void importCode();
    // Fetches from the cloud rescue sources; nothing while busy.
    Q_INVOKABLE void autoRescue();

    QCoro::Task<void> doImport(QString code);
    QCoro::Task<void> doAutoRescue();

signals:
    void codeChanged();
    void stateChanged();
    void textsChanged();

private:
    void begin();
    // "(version v7)" on its own line after `text`.
    QString withVersion(const QString& text) const;

    Services _s;
    QString _code;
    bool _busy = false;
    std::optional<bool> _success;
    QString _message;
};

// Pushes the page on the root navigator; ends when it closes.
QCoro::Task<void> openRescueImport(DialogService& dialogs, RescueImportViewModel::Services services);
