#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AppLocalizations;
class Clipboard;
class DashboardElements;
class DashboardNotices;
class DialogService;
class ProviderContainer;
class UrlLauncher;

namespace dashboard {

// The entrance of an animated slot at `progress` (0 to 1) of the page's one-second entrance:
// 0 before `begin`, 1 after `end`, ease-out-cubic between (0.875 half way).
double entrance(double progress, double begin, double end);

// One row of the language dialog: the stored value (none follows the system) and its name.
struct LanguageRow {
    std::optional<QString> value;
    QString name;
    bool operator==(const LanguageRow&) const = default;
};
// The rows in their order; the first's name is the "Follow system" text of `texts`.
std::vector<LanguageRow> languageRows(const AppLocalizations& texts);
// The row whose value is `stored`; -1 for a value outside the table.
int languageRowIndex(const std::vector<LanguageRow>& rows, const std::optional<QString>& stored);

}  // namespace dashboard

// What the dashboard decides beyond its slots: the language dialog, and copying and opening the
// share and community links. One per root state, on the event loop.
class DashboardViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString shareUrl READ shareUrl CONSTANT)
    Q_PROPERTY(QString telegramGroupUrl READ telegramGroupUrl CONSTANT)
    Q_PROPERTY(QObject* elements READ elements CONSTANT)
    Q_PROPERTY(QObject* notices READ notices CONSTANT)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        DialogService& dialogs;
        Clipboard& clipboard;
        UrlLauncher& launcher;
        QString shareUrl;
        QString telegramGroupUrl;
        // Makes the power button's, status line's, routing controls' and traffic bar's models;
        // none leaves those slots empty.
        DashboardElements* elements = nullptr;
        // Makes the toast's, banners', cards' and check-in card's models; none leaves them out.
        DashboardNotices* notices = nullptr;
    };

    explicit DashboardViewModel(Services services, QObject* parent = nullptr);
    ~DashboardViewModel() override;

    QString shareUrl() const { return _s.shareUrl; }
    QString telegramGroupUrl() const { return _s.telegramGroupUrl; }
    QObject* elements() const;
    QObject* notices() const;

    // The entrance value of a slot; see dashboard::entrance.
    Q_INVOKABLE double entrance(double progress, double begin, double end) const {
        return dashboard::entrance(progress, begin, end);
    }

    // The share dialog (the public web address, with copying) and the community dialog (the
    // group's invite link, with a subtitle and no copying).
    Q_INVOKABLE void showShareSheet();
    Q_INVOKABLE void showTelegramSheet();

    // Opens the language dialog; a chosen row replaces the locale and nothing else, and a
    // dialog dismissed (barrier, Escape, the selected row's radio) writes nothing.
    Q_INVOKABLE void showLanguagePicker();
    QCoro::Task<void> pickLanguage();
    // Puts `link` on the clipboard and, when `dialog` is still open after the write, shows
    // "Copied" for 1 s. A refused write shows nothing.
    Q_INVOKABLE void copyLink(const QString& link, QObject* dialog);
    // Hands `link` to the browser; nothing shows when it refuses.
    Q_INVOKABLE void openLink(const QString& link);

    // Where the link dialogs' content lives.
    static const QUrl LINK_DIALOG;

private:
    void showActionSheet(const QString& icon, const QString& subtitle, bool copying, const QString& title,
                         const QString& link);

    Services _s;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
