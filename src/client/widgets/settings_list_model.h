#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "providers/cell.h"

class AppLocalizations;
class DialogService;
class ProviderContainer;

// One row of a settings-style list as QML draws it.
struct SettingsListRow {
    QString kind;      // "open": opens a page; "options": the language dialog; "tap": an action
    QString action;    // what activate() is asked for: a route name, "language" or "loopback"
    QString icon;      // the kit's icon name
    QString title;
    QString subtitle;  // empty: none

    QVariantMap toMap() const;
};

// The state of a settings-style list (the settings page and its narrow twin, the tools page):
// the More section from the more-tools state, rebuilt alone when that changes; the Settings and
// Other sections, rebuilt when `locale` or `developerMode` changes or the texts change language;
// the language dialog and what a row's tap asks for. The page's own rows and its names of the
// languages are the subclass's. The scroll position outlives the page's rebuilds.
class SettingsListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // The page's title.
    Q_PROPERTY(QString title READ title NOTIFY rowsChanged)
    // Rows of the three sections, each [{kind, action, icon, title, subtitle}].
    Q_PROPERTY(QVariantList moreRows READ moreRows NOTIFY moreRowsChanged)
    Q_PROPERTY(QVariantList settingsRows READ settingsRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList otherRows READ otherRows NOTIFY rowsChanged)
    // The list's scroll offset, kept under the page's storage key.
    Q_PROPERTY(double scrollPosition READ scrollPosition WRITE setScrollPosition NOTIFY scrollPositionChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        DialogService& dialogs;
        // Opens a page over the list by its route name; pages the client lacks open nothing.
        std::function<void(const QString& route)> open;
        // Starts the loopback-exemption tool elevated; its outcome is only logged.
        std::function<void()> startLoopbackTool;
    };

    ~SettingsListModel() override;

    QString title() const { return pageTitle(); }
    QVariantList moreRows() const { return _moreRows; }
    QVariantList settingsRows() const { return _settingsRows; }
    QVariantList otherRows() const { return _otherRows; }
    double scrollPosition() const { return _scrollPosition; }
    void setScrollPosition(double position);

    // The page was made: the rows are built afresh, the session read again.
    Q_INVOKABLE void rebuild();
    // A row tapped: its action's page, the language dialog or the loopback tool.
    Q_INVOKABLE void activate(const QString& action);
    // The language dialog until it closes; a choice is written, a dismissal writes nothing.
    QCoro::Task<void> chooseLanguage();

    // The language dialog's options in order: none (follow the system) first, then the tags.
    static QVariantList languageOptions();
    // The text form of `locale`'s language tag; none for none or a malformed tag.
    static std::optional<QString> localeTag(const std::optional<QString>& locale);

signals:
    void rowsChanged();
    void moreRowsChanged();
    void scrollPositionChanged();

protected:
    explicit SettingsListModel(Services services, QObject* parent = nullptr);
    // Builds both sections once the subclass is made.
    void start();

    virtual QString pageTitle() const = 0;
    // The Settings section's rows as the page shows them now.
    virtual std::vector<SettingsListRow> buildSettingsRows() = 0;
    // The name of a language tag (none: follow the system) in the row and the dialog.
    virtual QString languageName(const std::optional<QString>& tag) const = 0;

    // The language row: its subtitle names the current tag.
    SettingsListRow languageRow() const;
    static SettingsListRow openRow(const QString& route, const QString& icon, QString title, QString subtitle = {});
    static SettingsListRow loopbackRow(const AppLocalizations& texts);

    Services _s;

private:
    void rebuildRows();
    void rebuildMoreRows();

    QVariantList _moreRows;
    QVariantList _settingsRows;
    QVariantList _otherRows;
    double _scrollPosition = 0;
    std::vector<Subscription> _watches;
};
