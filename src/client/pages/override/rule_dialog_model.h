#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/rule.h"
#include "pages/override/override_rules.h"

class AppLocalizations;
class DialogService;
class Snowflake;

// The rule dialog's state: a rule's parts (keyword, content, target, options) edited in a form
// that is validated on submit; submitting makes the rule (a new one, or the edited one with its
// id and order key) and asks the dialog to close.
class RuleDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the override page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString action READ action NOTIFY formChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY formChanged)
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY formChanged)
    Q_PROPERTY(bool noResolve READ noResolve NOTIFY formChanged)
    Q_PROPERTY(bool src READ src NOTIFY formChanged)
    // The keyword takes options: the two option cards show.
    Q_PROPERTY(bool hasParams READ hasParams NOTIFY formChanged)
    Q_PROPERTY(QStringList targets READ targets CONSTANT)
    Q_PROPERTY(QString contentError READ contentError NOTIFY errorsChanged)
    Q_PROPERTY(QString targetError READ targetError NOTIFY errorsChanged)

public:
    struct Services {
        DialogService& dialogs;
        const AppLocalizations& texts;
        Snowflake& ids;
    };

    RuleDialogModel(Services services, std::optional<Rule> rule, QObject* parent = nullptr);

    QString title() const;
    QString action() const { return override_rules::actionText(_form.action); }
    const QString& content() const { return _form.content; }
    void setContent(const QString& text);
    const QString& target() const { return _form.target; }
    void setTarget(const QString& text);
    bool noResolve() const { return _form.noResolve; }
    bool src() const { return _form.src; }
    bool hasParams() const { return RuleActionExt::hasParams(_form.action); }
    QStringList targets() const { return override_rules::targets(); }
    const QString& contentError() const { return _contentError; }
    const QString& targetError() const { return _targetError; }
    const override_rules::RuleForm& form() const { return _form; }
    // The rule the dialog closed with; none before a submit got through.
    const std::optional<Rule>& result() const { return _result; }

    // The tonal button: the keyword picker.
    Q_INVOKABLE void pickAction();
    QCoro::Task<void> pickActionTask();
    Q_INVOKABLE void toggleSrc();
    Q_INVOKABLE void toggleNoResolve();
    // Confirm (or enter in the content field): validates; when both fields hold text, makes
    // the rule and emits submitted.
    Q_INVOKABLE bool submit();

signals:
    void formChanged();
    void errorsChanged();
    void submitted();

private:
    Services _s;
    std::optional<Rule> _rule;
    override_rules::RuleForm _form;
    QString _contentError;
    QString _targetError;
    std::optional<Rule> _result;
};
