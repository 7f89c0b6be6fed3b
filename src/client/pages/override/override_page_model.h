#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "pages/override/rules_list_model.h"
#include "providers/cell.h"

class AppLocalizations;
class DialogService;
class GlobalState;
class ProviderContainer;
class SetupControllerExt;
class Snowflake;

// The override page of one profile: its mode (standard or script), the script it uses, its
// added rules with their selection, add, edit, delete and drag, the global rules it switches
// off, and the preview. Every change is stored at once and shown again from the store; the
// page's going re-applies the current profile when its set-up changed.
class OverridePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the override page opener")
    // "standard" or "script".
    Q_PROPERTY(QString mode READ mode NOTIFY profileChanged)
    // [{id, label, chosen}] of the stored scripts.
    Q_PROPERTY(QVariantList scripts READ scripts NOTIFY scriptsChanged)
    Q_PROPERTY(RulesListModel* rules READ rules CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    // [{id, value, on}] of the global rules.
    Q_PROPERTY(QVariantList globalRules READ globalRules NOTIFY globalRulesChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        GlobalState& global;
        DialogService& dialogs;
        SetupControllerExt& setup;
        Snowflake& ids;
        // The code editor page, pushed by URL (read-only without handlers).
        QUrl editorPage;
        // The key of this page's selection (SelectedItems).
        QString selectionKey;
    };

    static const QUrl PAGE;
    static const QUrl RULE_DIALOG;
    static const QUrl GLOBAL_RULES_PAGE;

    OverridePageModel(Services services, qint64 profileId, QObject* parent = nullptr);
    ~OverridePageModel() override;

    QString mode() const;
    OverwriteType overwriteType() const;
    std::optional<qint64> scriptId() const;
    const QVariantList& scripts() const { return _scripts; }
    RulesListModel* rules() { return &_rules; }
    bool hasSelection() const { return !selection().isEmpty(); }
    QSet<QString> selection() const;
    const QVariantList& globalRules() const { return _globalRules; }
    std::vector<qint64> disabledRuleIds() const;

    Q_INVOKABLE void setMode(const QString& mode);
    Q_INVOKABLE void chooseScript(const QString& id);
    Q_INVOKABLE void toggleSelected(const QString& id);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deleteSelected();
    // Add (empty id) or edit the rule of that id through the rule dialog.
    Q_INVOKABLE void addOrEdit(const QString& id);
    // A drag of the rule at `from` that lands at `landing`.
    Q_INVOKABLE void dropAt(int from, int landing);
    Q_INVOKABLE void preview();
    Q_INVOKABLE void openGlobalRules();
    Q_INVOKABLE void setGlobalRule(const QString& id, bool on);
    // A back request: true when the page may go; with a selection it only empties it.
    Q_INVOKABLE bool back();
    bool isGone() const { return !*_alive; }
    // The page has gone.
    Q_INVOKABLE void pageGone();

    // The steps above, awaitable for tests.
    QCoro::Task<void> deleteSelectedTask();
    QCoro::Task<void> addOrEditTask(std::optional<qint64> id);
    QCoro::Task<void> previewTask();

signals:
    // The page has gone (pageGone).
    void gone();
    void profileChanged();
    void scriptsChanged();
    void selectionChanged();
    void globalRulesChanged();

private:
    std::optional<Profile> profile() const;
    std::vector<Rule> addedRules() const;
    void setSelection(QSet<QString> selection);
    void readRules();
    void readScripts();
    void readGlobalRules();

    Services _s;
    qint64 _profileId;
    RulesListModel _rules;
    QVariantList _scripts;
    QVariantList _globalRules;
    bool _open = true;
    std::vector<Subscription> _watches;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
