// The override page's and rule dialog's rules, the rule dialog's and the added rules' models,
// and the override page's view model over the whole controller of the test application: its
// real database in a temporary home stores the profile, its rules, links and scripts; the
// dialogs (the rule dialog, its keyword picker, the pushed preview) are answered by the fake.

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include "client/pages/controller_page_fixture.h"
#include "common/clock.h"
#include "common/snowflake.h"
#include "controller/app_controller.h"
#include "database/database.h"
#include "database/rules_dao.h"
#include "l10n/app_localizations.h"
#include "pages/override/override_page_model.h"
#include "pages/override/override_rules.h"
#include "pages/override/rule_dialog_model.h"
#include "pages/override/rules_list_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/database_cells.h"
#include "common/utils.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/test_core/test_core.h"

namespace override_page_test {
namespace {

using namespace std::chrono_literals;
using override_rules::RuleForm;

QSet<QString> setOf(std::initializer_list<const char*> ids) {
    QSet<QString> out;
    for (const char* id : ids) {
        out.insert(QString::fromLatin1(id));
    }
    return out;
}

// Selecting all when everything is already selected empties the selection instead, so one call
// serves both ways. An empty list has nothing to select and stays empty.
TEST(OverrideRules, SelectionTogglesAndSelectAll) {
    EXPECT_EQ(override_rules::toggled({}, QStringLiteral("1")), setOf({"1"}));
    EXPECT_EQ(override_rules::toggled(setOf({"1", "2"}), QStringLiteral("1")), setOf({"2"}));
    const QStringList all{QStringLiteral("1"), QStringLiteral("2")};
    EXPECT_EQ(override_rules::selectAll(setOf({"1"}), all), setOf({"1", "2"}));
    EXPECT_EQ(override_rules::selectAll(setOf({"1", "2"}), all), QSet<QString>{});
    EXPECT_EQ(override_rules::selectAll({}, {}), QSet<QString>{});
}

TEST(OverrideRules, RuleFormsParseAndCompose) {
    AppLocalizations texts;
    // Without a rule the form starts as a DOMAIN rule to DIRECT with empty content. The two flags
    // at the end are no-resolve and then src.
    EXPECT_EQ(override_rules::formOf(std::nullopt), (RuleForm{RuleAction::DOMAIN, {}, QStringLiteral("DIRECT"), false, false}));
    const Rule cidr{1, QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"), QStringLiteral("a0")};
    const RuleForm parsed = override_rules::formOf(cidr);
    EXPECT_EQ(parsed, (RuleForm{RuleAction::IP_CIDR, QStringLiteral("10.0.0.0/8"), QStringLiteral("DIRECT"), true, false}));
    EXPECT_EQ(override_rules::ruleText(parsed), cidr.value);

    struct Case {
        RuleForm form;
        QString text;
    };
    // The text has src before no-resolve, whatever the order of the form's fields. In the AND row
    // the commas inside the brackets belong to the content, so parsing must not split at every
    // comma.
    const Case cases[] = {
        {{RuleAction::IP_CIDR, QStringLiteral("1.0.0.0/8"), QStringLiteral("REJECT"), true, true}, QStringLiteral("IP-CIDR,1.0.0.0/8,REJECT,src,no-resolve")},
        // Options stay set on a keyword without them, but are not written.
        {{RuleAction::DOMAIN, QStringLiteral("a.b"), QStringLiteral("REJECT"), true, true}, QStringLiteral("DOMAIN,a.b,REJECT")},
        {{RuleAction::AND, QStringLiteral("((DOMAIN,a),(NETWORK,UDP))"), QStringLiteral("My Group"), false, false},
         QStringLiteral("AND,((DOMAIN,a),(NETWORK,UDP)),My Group")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(override_rules::ruleText(c.form), c.text);
        // Parsing the composed text gives the parts back (options only where written).
        RuleForm back = override_rules::formOf(Rule{1, c.text, std::nullopt});
        // A DOMAIN rule's text carries no options, so flags set in the form cannot come back from
        // it and are cleared in what is expected.
        RuleForm expected = c.form;
        if (!RuleActionExt::hasParams(expected.action)) {
            expected.src = expected.noResolve = false;
        }
        EXPECT_EQ(back, expected);
    }
    EXPECT_EQ(override_rules::contentError({}, texts), QStringLiteral("Content cannot be empty"));
    EXPECT_EQ(override_rules::targetError({}, texts), QStringLiteral("Rule target cannot be empty"));
    EXPECT_EQ(override_rules::contentError(QStringLiteral("x"), texts), QString());
    EXPECT_EQ(override_rules::targets(), (QStringList{QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("MATCH")}));
}

class RuleDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<RuleDialogModel> open(std::optional<Rule> rule) {
        return std::make_unique<RuleDialogModel>(RuleDialogModel::Services{dialogs, texts, ids}, std::move(rule));
    }
    // An answer with a chosen keyword; a default OptionsResult stands for a dismissed picker.
    static OptionsResult chose(const char* keyword) { return OptionsResult{true, QVariant(QString::fromLatin1(keyword))}; }

    FakeDialogService dialogs;
    AppLocalizations texts;
    ManualClock clock;
    // Built over clock, which therefore has to be declared first.
    Snowflake ids{clock};
};

// One dialog is taken through the whole path: a refused submit, a picked keyword, a dismissed
// pick, a valid submit, and a second submit after the keyword changed. Its fields persist from
// step to step, so the order of the steps matters.
TEST_F(RuleDialogTest, AddingPicksKeywordsAndOptions) {
    dialogs.navigator = true;
    auto dialog = open(std::nullopt);
    EXPECT_EQ(dialog->title(), QStringLiteral("Add rule"));
    EXPECT_EQ(dialog->action(), QStringLiteral("DOMAIN"));
    EXPECT_EQ(dialog->content(), QString());
    EXPECT_EQ(dialog->target(), QStringLiteral("DIRECT"));
    EXPECT_FALSE(dialog->hasParams());

    // Empty fields keep the dialog open with both messages.
    dialog->setTarget(QString());
    QSignalSpy submitted(dialog.get(), &RuleDialogModel::submitted);
    EXPECT_FALSE(dialog->submit());
    EXPECT_EQ(dialog->contentError(), QStringLiteral("Content cannot be empty"));
    EXPECT_EQ(dialog->targetError(), QStringLiteral("Rule target cannot be empty"));
    EXPECT_TRUE(submitted.isEmpty());

    // Each pick takes the next queued answer: the first changes the keyword to IP-CIDR, the second
    // is a dismissal.
    dialogs.optionsAnswers = {chose("IP-CIDR"), OptionsResult{}};
    ASSERT_TRUE(runTask(dialog->pickActionTask()));
    ASSERT_EQ(dialogs.optionsRequests.size(), 1u);
    EXPECT_EQ(dialogs.optionsRequests[0].title, QStringLiteral("Rule name"));
    EXPECT_EQ(dialogs.optionsRequests[0].options.size(), 30);
    EXPECT_EQ(dialogs.optionsRequests[0].current.toString(), QStringLiteral("DOMAIN"));
    EXPECT_TRUE(dialog->hasParams());
    ASSERT_TRUE(runTask(dialog->pickActionTask()));  // dismissed: the keyword stays
    EXPECT_EQ(dialog->action(), QStringLiteral("IP-CIDR"));

    dialog->setContent(QStringLiteral("10.0.0.0/8"));
    dialog->setTarget(QStringLiteral("My Group"));  // typed, kept as typed
    dialog->toggleSrc();
    dialog->toggleNoResolve();
    EXPECT_TRUE(dialog->submit());
    EXPECT_EQ(submitted.size(), 1);
    ASSERT_TRUE(dialog->result());
    EXPECT_EQ(dialog->result()->value, QStringLiteral("IP-CIDR,10.0.0.0/8,My Group,src,no-resolve"));
    // A new rule leaves the dialog with an id of its own and no order key; its place is decided by
    // the list.
    EXPECT_NE(dialog->result()->id, 0);
    EXPECT_EQ(dialog->result()->order, std::nullopt);

    // Back to DOMAIN: the cards go and the options are not written.
    dialogs.optionsAnswers = {chose("DOMAIN")};
    ASSERT_TRUE(runTask(dialog->pickActionTask()));
    EXPECT_FALSE(dialog->hasParams());
    EXPECT_TRUE(dialog->submit());
    // Content and target stay from before. The src and no-resolve flags were switched on earlier,
    // but DOMAIN does not take them.
    EXPECT_EQ(dialog->result()->value, QStringLiteral("DOMAIN,10.0.0.0/8,My Group"));
}

// Submitting without a change must give back the same rule, id 42 and order key a0 included, or an
// edit would lose the rule's identity and place. The content runs up to the comma before the
// target, so the comma in {1,3} stays in it.
TEST_F(RuleDialogTest, EditingKeepsIdOrderAndCommas) {
    const Rule cidr{42, QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"), QStringLiteral("a0")};
    auto dialog = open(cidr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Edit rule"));
    EXPECT_EQ(dialog->action(), QStringLiteral("IP-CIDR"));
    EXPECT_TRUE(dialog->noResolve());
    EXPECT_FALSE(dialog->src());
    EXPECT_TRUE(dialog->submit());
    EXPECT_EQ(dialog->result(), cidr);

    const Rule commas{7, QStringLiteral("DOMAIN-REGEX,^a{1,3}\\.b$,REJECT"), std::nullopt};
    dialog = open(commas);
    EXPECT_EQ(dialog->content(), QStringLiteral("^a{1,3}\\.b$"));
    EXPECT_TRUE(dialog->submit());
    EXPECT_EQ(dialog->result(), commas);
}

TEST(RulesListModel, FollowsTheListAndTheSelection) {
    RulesListModel model;
    // Checks the model's signals against its contents as it changes and aborts the test when they
    // disagree.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const auto rule = [](qint64 id) { return Rule{id, QStringLiteral("DOMAIN,r%1,DIRECT").arg(id), std::nullopt}; };
    model.setRules({rule(1), rule(2)}, {});
    model.setRules({rule(3), rule(2), rule(1)}, setOf({"1"}));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0), RulesListModel::RuleIdRole).toString(), QStringLiteral("3"));
    EXPECT_TRUE(model.data(model.index(2), RulesListModel::SelectedRole).toBool());
    // Going from 1 2 to 3 2 1 inserts and moves rows, which do not count as data changes. The one
    // change is rule 1 becoming selected.
    EXPECT_EQ(changes.size(), 1);
    model.setRules({rule(2)}, {});
    EXPECT_EQ(model.rowCount(), 1);
    // Rows are inserted, moved and removed without a reset, so a view can keep its delegates and
    // scroll position.
    EXPECT_EQ(resets.size(), 0);
}

// The fake with the rule dialog filled in and submitted by `fill`, or dismissed without one.
class PageDialogs : public FakeDialogService {
public:
    QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request) override {
        commonDialogs.push_back(request);
        // The page hands the dialog's model over as a property of the request. A request without a
        // rule dialog's model gives null here and counts as dismissed, as does a missing fill.
        auto* dialog = qobject_cast<RuleDialogModel*>(request.properties.value(QStringLiteral("dialogModel")).value<QObject*>());
        if (!fill || !dialog) {
            co_return std::nullopt;
        }
        fill(*dialog);
        // submit() refuses a form with an empty field. The dialog would stay open on screen then;
        // here it ends as a dismissal, so nothing is stored.
        co_return dialog->submit() ? std::optional<QVariant>(true) : std::nullopt;
    }
    std::function<void(RuleDialogModel&)> fill;
};

// The page's model is built over a stored profile once the core is attached. Tests act on the
// model and then compare two views: the rows on screen and the rules in the database. Writes reach
// the database later than the screen, so the stored side is awaited with waitUntil.
class OverridePageTest : public ControllerPageTest<PageDialogs> {
protected:
    void SetUp() override {
        ControllerPageTest::SetUp();
        // The configuration a preview shows is built once the core is attached.
        ASSERT_TRUE(testApp.startCoreAndWaitAttached());
        Profile p;
        p.id = PROFILE;
        p.label = QStringLiteral("Office");
        // The page opens for this profile's id, so the profile has to be there first.
        put(p);
        open();
    }
    void TearDown() override {
        // The tester watches model->rules(), so it goes before the model that provides that list.
        tester.reset();
        model.reset();
    }
    void open() {
        AppContext& context = testApp.context();
        model = std::make_unique<OverridePageModel>(OverridePageModel::Services{
                                                        .cells = container,
                                                        .texts = context.localizations(),
                                                        .global = context.global(),
                                                        .dialogs = dialogs,
                                                        .setup = app->setup(),
                                                        .ids = context.ids(),
                                                        .editorPage = AppContext::editorPageUrl(),
                                                        .selectionKey = context.utils().id(),
                                                    },
                                                    PROFILE);
        tester = std::make_unique<QAbstractItemModelTester>(model->rules(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Adds a rule through the dialog.
    void add(const QString& content) {
        dialogs.fill = [content](RuleDialogModel& d) { d.setContent(content); };
        ASSERT_TRUE(runTask(model->addOrEditTask(std::nullopt)));
        // Cleared so that a later dialog counts as dismissed unless a test fills it in.
        dialogs.fill = {};
    }
    QStringList shown() {
        QStringList out;
        for (const Rule& r : model->rules()->rules()) {
            // The second field of the rule text, so "DOMAIN,a,DIRECT" gives "a". This suits the
            // contents used here, which have no commas.
            out << r.value.section(u',', 1, 1);
        }
        return out;
    }
    QStringList storedList() {
        QStringList out;
        // A query that fails also reads as an empty list, so the waits compare with lists that
        // have rows in them.
        for (const Rule& r : runTask(testApp.context().database().rulesDao().allProfileAddedRules(PROFILE).get()).value_or(std::vector<Rule>{})) {
            out << r.value.section(u',', 1, 1);
        }
        return out;
    }
    QString idAt(int row) { return model->rules()->data(model->rules()->index(row), RulesListModel::RuleIdRole).toString(); }
    std::optional<Profile> profile() { return stored(PROFILE); }

    static constexpr qint64 PROFILE = 5;
    std::unique_ptr<OverridePageModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(OverridePageTest, SelectionHeaderDeleteAndBack) {
    add(QStringLiteral("a"));
    add(QStringLiteral("b"));
    add(QStringLiteral("c"));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));  // new rules on top
    EXPECT_TRUE(waitUntil([&] { return storedList().size() == 3; }));
    EXPECT_FALSE(model->hasSelection());

    // selectAll() first extends the one selected row to all three; called again with all selected,
    // it empties the selection.
    model->toggleSelected(idAt(0));
    EXPECT_TRUE(model->hasSelection());
    model->selectAll();
    EXPECT_EQ(model->selection().size(), 3);
    model->selectAll();
    EXPECT_FALSE(model->hasSelection());

    // Back with a selection only empties it.
    model->toggleSelected(idAt(1));
    EXPECT_FALSE(model->back());
    EXPECT_FALSE(model->hasSelection());
    EXPECT_TRUE(model->back());

    // Two deleted at once, after one question; cancelling deletes nothing.
    model->toggleSelected(idAt(0));
    model->toggleSelected(idAt(2));
    // The first question is refused and the second accepted. The selection survives the refusal,
    // so the second call needs no new selecting. Rows 0 and 2 are c and a, which leaves b.
    dialogs.messageAnswers = {false, true};
    ASSERT_TRUE(runTask(model->deleteSelectedTask()));
    EXPECT_EQ(shown().size(), 3);
    ASSERT_TRUE(runTask(model->deleteSelectedTask()));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].message, QStringLiteral("Are you sure you want to delete the selected Rule?"));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(model->hasSelection());
    EXPECT_TRUE(waitUntil([&] { return storedList() == QStringList{QStringLiteral("b")}; }));

    // A dismissed dialog stores nothing.
    ASSERT_TRUE(runTask(model->addOrEditTask(std::nullopt)));
    EXPECT_EQ(shown().size(), 1);
}

// A drag writes an order key for the moved rule alone. Rules with a key stand above those without,
// a greater key higher up, and those without a key stand newest first.
TEST_F(OverridePageTest, DraggingWritesOneKeyAndEditingKeepsThePlace) {
    add(QStringLiteral("a"));
    add(QStringLiteral("b"));
    add(QStringLiteral("c"));
    ASSERT_TRUE(waitUntil([&] { return storedList().size() == 3; }));
    const auto keys = [&] {
        std::vector<std::optional<QString>> out;
        for (const Rule& r : model->rules()->rules()) {
            out.push_back(r.order);
        }
        return out;
    };
    // c b a: a dragged to the top gets the one key.
    model->dropAt(2, 0);
    // dropAt takes the row the rule leaves and the row it ends at: from c b a, 2 to 0 gives a c b.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
    EXPECT_TRUE(keys()[0].has_value());
    EXPECT_FALSE(keys()[1].has_value());
    EXPECT_TRUE(waitUntil([&] { return storedList() == shown(); })) << storedList().join(u' ').toStdString();
    // b dragged between a and c: a key below a's.
    model->dropAt(2, 1);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    ASSERT_TRUE(keys()[1].has_value());
    // Keys are compared as text; b's is the smaller one and so stands below a's.
    EXPECT_LT(*keys()[1], *keys()[0]);
    EXPECT_FALSE(keys()[2].has_value());
    EXPECT_TRUE(waitUntil([&] { return storedList() == shown(); })) << storedList().join(u' ').toStdString();

    // Editing a moved rule keeps it where it was, on screen and in the store.
    dialogs.fill = [](RuleDialogModel& d) { d.setContent(QStringLiteral("a2")); };
    ASSERT_TRUE(runTask(model->addOrEditTask(idAt(0).toLongLong())));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("a2"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(waitUntil([&] { return storedList() == shown(); })) << storedList().join(u' ').toStdString();
    // A new rule settles below the keyed ones.
    add(QStringLiteral("d"));
    // d and c have no key. d is newer, so it comes before c but after a2 and b.
    EXPECT_TRUE(waitUntil([&] { return storedList() == (QStringList{QStringLiteral("a2"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("c")}); }))
        << storedList().join(u' ').toStdString();
}

TEST_F(OverridePageTest, ModesScriptsGlobalRulesAndPreview) {
    // The preview pushes the read-only editor with the configuration's YAML.
    ASSERT_TRUE(runTask(model->previewTask(), 20s));
    ASSERT_EQ(dialogs.pages.size(), 1u);
    EXPECT_EQ(dialogs.pages[0].content, AppContext::editorPageUrl());
    EXPECT_EQ(dialogs.pages[0].properties.value(QStringLiteral("title")).toString(), QStringLiteral("Office"));
    EXPECT_FALSE(dialogs.pages[0].properties.value(QStringLiteral("initialText")).toString().isEmpty());
    // Without handlers the editor has nothing to save through, which keeps the preview read-only.
    EXPECT_FALSE(dialogs.pages[0].properties.contains(QStringLiteral("handlers")));

    Database& db = testApp.context().database();
    const Rule global{77, QStringLiteral("DOMAIN,global.test,REJECT"), std::nullopt};
    const Script script{900, QStringLiteral("Tweaks"), {}};
    std::vector<Profile> profiles = container.read(profilesProvider);
    // Puts a script, a rule and its link straight into the database. The page's model takes them
    // in afterwards, hence the wait that follows.
    ASSERT_TRUE(runTask(db.restore(profiles, {script}, {global}, {ProfileRuleLink{std::nullopt, 77, std::nullopt, std::nullopt}})));
    ASSERT_TRUE(waitUntil([&] { return model->globalRules().size() == 1 && model->scripts().size() == 1; }));
    EXPECT_TRUE(model->globalRules()[0].toMap().value(QStringLiteral("on")).toBool());

    // Off and on again: the disabled ids are as they were.
    model->setGlobalRule(QStringLiteral("77"), false);
    // What is kept is the list of ids switched off, so a global rule not in it is on.
    EXPECT_EQ(model->disabledRuleIds(), std::vector<qint64>{77});
    EXPECT_FALSE(model->globalRules()[0].toMap().value(QStringLiteral("on")).toBool());
    model->setGlobalRule(QStringLiteral("77"), true);
    EXPECT_TRUE(model->disabledRuleIds().empty());
    EXPECT_TRUE(waitUntil([&] {
        // A failed query falls back to a list with one rule in it, so it cannot pass for an empty
        // result.
        return runTask(db.rulesDao().allProfileDisabledRules(PROFILE).get()).value_or(std::vector<Rule>{global}).empty();
    }));

    // The script mode; choosing the chosen script again un-chooses it.
    EXPECT_EQ(model->mode(), QStringLiteral("standard"));
    // A selection made in the standard mode must not carry over into the script mode.
    model->toggleSelected(QStringLiteral("1"));
    model->setMode(QStringLiteral("script"));
    EXPECT_EQ(model->mode(), QStringLiteral("script"));
    EXPECT_FALSE(model->hasSelection());
    model->chooseScript(QStringLiteral("900"));
    EXPECT_EQ(profile()->scriptId, 900);
    EXPECT_TRUE(model->scripts()[0].toMap().value(QStringLiteral("chosen")).toBool());
    model->chooseScript(QStringLiteral("900"));
    // Un-choosing clears the script but not the mode, so the profile stays in script mode with
    // none chosen.
    EXPECT_EQ(profile()->scriptId, std::nullopt);
    EXPECT_EQ(profile()->overwriteType, OverwriteType::script);

}

}  // namespace
}  // namespace override_page_test
