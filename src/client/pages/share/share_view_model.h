#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <qcoro/qcorotask.h>

#include "widgets/page_view_model.h"

class AppLocalizations;
class Clipboard;
class DialogService;
class LogSink;
class Picker;
class UrlLauncher;

// The share and invite page: one invite link shown as text and QR code, its share message, and
// five ways to pass them on. Copies and the save say so in a 1 s message bar, only while the
// page is shown; a failed copy or launch says nothing.
class ShareViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString link READ link CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static const QUrl PAGE;
    // What the save dialog proposes.
    static const QString QR_FILE_NAME;

    struct Services {
        const AppLocalizations& texts;
        DialogService& dialogs;
        Clipboard& clipboard;
        UrlLauncher& launcher;
        Picker& picker;
        LogSink& log;
        // The product website's root address and the host of Telegram's web share.
        QString websiteRoot;
        QString telegramShareHost;
    };

    explicit ShareViewModel(Services services, QObject* parent = nullptr);

    QString link() const { return _link; }
    // The share message for the link, exactly as "Copy message" copies it.
    QString message() const;
    // Telegram's share address: the link and the page's subtitle.
    QString telegramAddress() const;

    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void copyMessage();
    Q_INVOKABLE void openTelegramShare();
    Q_INVOKABLE void openInBrowser();
    // Saves the QR card as a PNG file where the user chooses; ends after the message bar.
    Q_INVOKABLE void saveQr();
    QCoro::Task<void> saveQrCode();

signals:
    void messageChanged();

private:
    void copy(const QString& text, const QString& toastText);
    void toast(const QString& text);
    static QCoro::Task<void> doSaveQr(QPointer<ShareViewModel> self, Picker& picker, LogSink& log, QString link);

    Services _s;
    QString _link;
};

// Makes a share page's model for each home-frame page that shows it; the page adopts it.
class SharePages : public QObject {
    Q_OBJECT
public:
    explicit SharePages(ShareViewModel::Services services, QObject* parent = nullptr);
    Q_INVOKABLE QObject* create();
    // Pushes a share page on the root navigator; ends when it closes.
    QCoro::Task<void> open();

private:
    ShareViewModel::Services _s;
};
