// The providers sheet: its sections and row texts, where a side-load may write, and its
// operations over the test core: update-all with its one dialog of failures, the sync of one
// provider, and the side-load that replaces a provider's file only once the core accepted it.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>

#include "client/controller/proxies_groups_fixture.h"
#include "controller/safe_run.h"
#include "l10n/app_localizations.h"
#include "pages/proxies/providers_sheet.h"
#include "pages/proxies/providers_sheet_model.h"
#include "providers/global_state.h"
#include "shell/picker.h"
#include "support/fake_dialog_service.h"

namespace providers_sheet_test {

using namespace proxies_groups;

// Sets only the fields that sorting and syncing look at; path, count and update time keep their
// defaults. The vehicle defaults to HTTP, so a test names one only when it needs a provider that
// can't be synced.
ExternalProvider sheetProvider(const char* name, const char* type, const char* vehicle = "HTTP") {
    ExternalProvider p;
    p.name = QString::fromLatin1(name);
    p.type = QString::fromLatin1(type);
    p.vehicleType = QString::fromLatin1(vehicle);
    return p;
}

// The input mixes the types on purpose: a (Rule) comes first, yet the proxy section is expected
// ahead of the rule section, so section order is fixed and not taken from the list. Within a
// section the list order holds, b before d, and c belongs to neither.
TEST(ProvidersSheetRules, SectionsKeepListOrderAndLeaveOutEmptyAndOtherTypes) {
    const auto a = sheetProvider("a", "Rule");
    const auto b = sheetProvider("b", "Proxy");
    const auto c = sheetProvider("c", "Other");
    const auto d = sheetProvider("d", "Proxy");
    EXPECT_EQ(providers_sheet::sections({a, b, c, d}),
              (std::vector<providers_sheet::Section>{{QStringLiteral("proxyProviders"), {b, d}}, {QStringLiteral("ruleProviders"), {a}}}));
    EXPECT_EQ(providers_sheet::sections({a, c}), (std::vector<providers_sheet::Section>{{QStringLiteral("ruleProviders"), {a}}}));
    EXPECT_TRUE(providers_sheet::sections({c}).empty());
    EXPECT_TRUE(providers_sheet::canSync(b));
    EXPECT_FALSE(providers_sheet::canSync(sheetProvider("f", "Proxy", "File")));
}

// The two halves are not equal: a count of 0 drops only the count and its separator, while a
// missing update time empties the whole text, even with 5 entries.
TEST(ProvidersSheetRules, DescriptionIsTheAgeAndTheCount) {
    ManualClock clock;
    AppLocalizations texts;
    auto p = sheetProvider("a", "Proxy");
    // Exactly 24 hours, the boundary at which the age already reads as one day.
    p.updateAt = clock.now() - std::chrono::hours(24);
    p.count = 12;
    EXPECT_EQ(providers_sheet::description(p, clock, texts), QStringLiteral("1 day ago  ·  12 entries"));
    p.count = 0;
    EXPECT_EQ(providers_sheet::description(p, clock, texts), QStringLiteral("1 day ago"));
    // A default WallTime stands for "never updated", not for a very old date.
    p.updateAt = WallTime{};
    p.count = 5;
    EXPECT_EQ(providers_sheet::description(p, clock, texts), QString());
}

// The answer is the resolved path, with links and dot segments worked out before it is compared
// with the folder. A plain prefix check would let through both the link "out" and the climb
// through "..", since their text begins with the folder.
TEST(ProvidersSheetRules, SideLoadTargetStaysInsideTheFolder) {
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/providers/1");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/proxies")));
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/providers/2")));
    // One link leads out to the sibling folder 2, the other (in) back to proxies. Together they
    // show that a link is judged by where it ends, not refused for being a link.
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/providers/2"), folder + QStringLiteral("/out")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/proxies"), folder + QStringLiteral("/in")));
    // Only the directory exists, not a.yaml: a target may be a file that is still to be written.
    const QString inside = folder + QStringLiteral("/proxies/a.yaml");
    struct Case {
        QString path;
        std::optional<QString> target;
    };
    // Relative paths start at the folder, so "../2/a.yaml" lands in the sibling and gives nothing.
    // "new" does not exist and is still allowed as a parent. The later rows must name a file: the
    // folder itself, the existing directory proxies, "in/a.y/.." (which comes back to proxies),
    // "new/.." (back to the folder) and an empty path all give no target.
    const Case cases[] = {
        {inside, inside},
        {QStringLiteral("proxies/a.yaml"), inside},
        {folder + QStringLiteral("/in/a.yaml"), inside},
        {folder + QStringLiteral("/new/b.yaml"), folder + QStringLiteral("/new/b.yaml")},
        {QStringLiteral("/etc/passwd"), std::nullopt},
        {QStringLiteral("../2/a.yaml"), std::nullopt},
        {folder + QStringLiteral("/proxies/../../2/a.yaml"), std::nullopt},
        {folder + QStringLiteral("/out/a.yaml"), std::nullopt},
        {QStringLiteral("in/x.yaml/../a.yaml"), inside},
        {folder, std::nullopt},
        {QStringLiteral("proxies"), std::nullopt},
        {QStringLiteral("in/a.y/.."), std::nullopt},
        {QStringLiteral("new/.."), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(providers_sheet::sideLoadTarget(c.path, folder), c.target);
    }
}

// The sheet over the test application's core, with the picker answered by the dialog fake and
// the dialogs and notices recorded.
class ProvidersSheetTest : public ProxiesGroupsTest {
protected:
    // A fatal assertion in the base SetUp returns only from that function, so the check below is
    // needed to keep this one from building a sheet on a half-made fixture.
    void SetUp() override {
        ProxiesGroupsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        dialogs.navigator = true;
        global.attachShell(&dialogs, &texts);
        global.setNotifierSink([this](const QString& text) { notices << text; });
        folder = paths.getProvidersDirPath(QString::number(PROFILE_A));
        // The folder is given as a callback that reads the member when it is called, so it follows
        // later changes to `folder`.
        sheet = std::make_unique<ProvidersSheetModel>(ProvidersSheetModel::Services{
            .cells = state,
            .proxies = *ext,
            .core = *controller,
            .runner = runner,
            .picker = picker,
            .global = global,
            .clock = clock,
            .texts = texts,
            .providersFolder = [this]() -> std::optional<QString> { return folder; },
        });
    }
    // The sheet goes first, because the state, controller and other services it was built with
    // belong to the base fixture, which is torn down next.
    void TearDown() override {
        sheet.reset();
        ProxiesGroupsTest::TearDown();
    }
    // Loads `providers` into the cell through the core.
    void loadProviders(const Json& providers) {
        // The size check makes sure that no entry was dropped on the way in, so later requests can
        // be counted against the list. The ASSERT macros need a function returning void.
        setScenarioKey("providers", providers);
        ASSERT_TRUE(runTask(ext->updateProviders()));
        ASSERT_EQ(state.read(providersProvider).size(), providers.size());
    }
    // An empty path leaves the key out altogether, which is how a test makes a provider without a
    // file. The count is always 3, so another number shows that fresh data was read.
    static Json coreProvider(const std::string& name, const std::string& type, const std::string& vehicle, const std::string& path = {}) {
        Json p = {{"name", name}, {"type", type}, {"vehicle-type", vehicle}, {"count", 3}, {"update-at", "2024-12-31T00:00:00.000"}};
        if (!path.empty()) {
            p["path"] = path;
        }
        return p;
    }
    // Every call writes the same picked.yaml and truncates it, so a test must use one picked file
    // before making the next. The bytes reach the disk when `file` is destroyed on return. EXPECT
    // is used because ASSERT can't appear in a function that returns a value.
    QString pickedFile(const QByteArray& bytes) {
        const QString path = pickDir.path() + QStringLiteral("/picked.yaml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // The marker tells a file that isn't there from one that is empty.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Declaration order matters: global is built first, then the runner that takes it, and the
    // picker follows dialogs and texts. The sheet is last, so it would also be destroyed first.
    AppLocalizations texts;
    FakeDialogService dialogs;
    // The inner lambda is a coroutine called on the spot. It captures nothing, so its task doesn't
    // depend on the lambda object, which is gone once the call returns.
    GlobalState global{clock, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }};
    SafeRunner runner{global, state, clock, logSink};
    Picker picker{dialogs, paths, texts};
    QTemporaryDir pickDir;
    QString folder;
    QStringList notices;
    std::unique_ptr<ProvidersSheetModel> sheet;
};

// The three providers differ in type and vehicle, and all are updated: unlike the sync of one
// provider, update-all doesn't pick by vehicle.
TEST_F(ProvidersSheetTest, UpdateAllUpdatesEveryProviderAndShowsTheFailuresOnce) {
    loadProviders(Json::array({coreProvider("p1", "Proxy", "HTTP"), coreProvider("r1", "Rule", "File"), coreProvider("p2", "Proxy", "Inline")}));
    ASSERT_EQ(sheet->sections().size(), 2);
    const qsizetype refreshes = static_cast<qsizetype>(requestCount("getProxies"));

    // One answer for each request, where empty data means success. The first and third fail, and
    // the labels expected below tie them to p1 and p2, so the requests go out in list order and r1
    // gets the success.
    setScenarioKey("methods", {{"updateExternalProvider", Json::array({{{"data", "bad gateway"}}, {{"data", ""}}, {{"data", "timeout"}}})}});
    ASSERT_TRUE(runTask(sheet->updateAllTask()));
    EXPECT_EQ(requestCount("updateExternalProvider"), 3u);
    ASSERT_EQ(dialogs.updatingMessages.size(), 1u);
    const UpdatingMessagesRequest& shown = dialogs.updatingMessages[0];
    EXPECT_EQ(shown.title, QStringLiteral("tip"));
    EXPECT_EQ(shown.confirmText, QStringLiteral("Confirm"));
    ASSERT_EQ(shown.messages.size(), 2u);
    QStringList labels;
    for (const UpdatingMessage& m : shown.messages) {
        labels << m.label + u'=' + m.message;
    }
    // Sorted so that the test doesn't depend on the order in which failures are listed.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("p1=bad gateway"), QStringLiteral("p2=timeout")}));
    // The manual clock moves only when told to, so it is advanced to let a delayed refresh go out.
    // The check asks for more requests than the earlier count, not for exactly one.
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_TRUE(waitUntil([&] { return static_cast<qsizetype>(requestCount("getProxies")) > refreshes; }));

    // All succeeding: no dialog.
    setScenarioKey("methods", Json::object());
    ASSERT_TRUE(runTask(sheet->updateAllTask()));
    // The fake keeps earlier dialogs, so a count still at 1 means that none was added.
    EXPECT_EQ(dialogs.updatingMessages.size(), 1u);
}

TEST_F(ProvidersSheetTest, SyncOnlyForHttpAndItsFailureInATipMessage) {
    loadProviders(Json::array({coreProvider("p1", "Proxy", "HTTP"), coreProvider("f1", "Proxy", "File")}));
    // For a File provider the task still completes normally; it just sends nothing.
    ASSERT_TRUE(runTask(sheet->syncTask(QStringLiteral("f1"))));
    EXPECT_EQ(requestCount("updateExternalProvider"), 0u);

    setScenarioKey("methods", {{"updateExternalProvider", {{"data", "no route"}}}});
    ASSERT_TRUE(runTask(sheet->syncTask(QStringLiteral("p1"))));
    EXPECT_EQ(requestCount("updateExternalProvider"), 1u);
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 1; }));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("tip"));
    EXPECT_EQ(dialogs.messages[0].message, QStringLiteral("no route"));
}

TEST_F(ProvidersSheetTest, SideLoadReplacesTheFileOnlyWhenTheCoreAcceptsIt) {
    const QString path = folder + QStringLiteral("/proxies/p1.yaml");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/proxies")));
    {
        // The inner block closes the file, so its text is on disk before the sheet or the test
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old: 1\n");
    }
    loadProviders(Json::array({coreProvider("p1", "Proxy", "File", path.toStdString()), coreProvider("np", "Proxy", "File")}));

    // Not UTF-8: a notice, nothing sent, the old file kept.
    dialogs.answers.push_back(pickedFile(QByteArray("a: \xff\xfe\n")));
    ASSERT_TRUE(runTask(sheet->sideLoadTask(QStringLiteral("p1"))));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("UTF-8"))) << notices[0].toStdString();
    EXPECT_EQ(requestCount("sideLoadExternalProvider"), 0u);
    EXPECT_EQ(readFile(path), QByteArray("old: 1\n"));

    // Refused by the core: its text, the old file kept.
    setScenarioKey("methods", {{"sideLoadExternalProvider", {{"data", "parse error"}}}});
    dialogs.answers.push_back(pickedFile("new: 2\n"));
    ASSERT_TRUE(runTask(sheet->sideLoadTask(QStringLiteral("p1"))));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[1], QStringLiteral("parse error"));
    EXPECT_EQ(readFile(path), QByteArray("old: 1\n"));

    // Accepted: the request in key order, the file replaced, the provider read back.
    Json updated = coreProvider("p1", "Proxy", "File", path.toStdString());
    // 9 instead of the usual 3, so the last check on the count can pass only if the provider was
    // fetched again after the side-load.
    updated["count"] = 9;
    setScenarioKey("methods", Json::object());
    setScenarioKey("providers", Json::array({updated, coreProvider("np", "Proxy", "File")}));
    dialogs.answers.push_back(pickedFile("new: \"ü\"\n"));
    ASSERT_TRUE(runTask(sheet->sideLoadTask(QStringLiteral("p1"))));
    EXPECT_EQ(notices.size(), 2);
    const auto sent = core.requests("sideLoadExternalProvider");
    ASSERT_EQ(sent.size(), 2u);  // the refused one and this one
    // The data is itself a JSON string, so it is compared as text: key order, escaped quotes and
    // the unescaped ü all count.
    EXPECT_EQ(sent.back().value("data", Json()).get<std::string>(), R"({"providerName":"p1","data":"new: \"ü\"\n"})");
    EXPECT_EQ(readFile(path), QByteArray("new: \"ü\"\n"));
    EXPECT_EQ(state.read(providersProvider)[0].count, 9);

    // No path, or no file chosen: nothing at all.
    dialogs.answers.push_back(pickedFile("x: 1\n"));
    ASSERT_TRUE(runTask(sheet->sideLoadTask(QStringLiteral("np"))));
    // No value stands for a picker closed without a choice.
    dialogs.answers.push_back(std::nullopt);
    ASSERT_TRUE(runTask(sheet->sideLoadTask(QStringLiteral("p1"))));
    EXPECT_EQ(core.requests("sideLoadExternalProvider").size(), sent.size());
    EXPECT_EQ(notices.size(), 2);
}

TEST_F(ProvidersSheetTest, SideLoadRefusesAPathOutsideTheProfilesFolder) {
    const QString elsewhere = paths.getProvidersDirPath(QString::number(PROFILE_B)) + QStringLiteral("/p.yaml");
    // The directory outside is created so that a stray write there would succeed and be seen;
    // without it, the missing file would prove nothing.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(QFileInfo(elsewhere).path(), folder + QStringLiteral("/link")));
    const std::string relative = "../" + QString::number(PROFILE_B).toStdString() + "/p.yaml";
    // The same place reached in three ways: by absolute path, by climbing out of the folder, and
    // through a link inside it. Notices are cleared each round because the whole list is compared,
    // while the request count runs on and must stay 0 throughout.
    for (const std::string& path : {elsewhere.toStdString(), relative, (folder + QStringLiteral("/link/p.yaml")).toStdString()}) {
        SCOPED_TRACE(path);
        notices.clear();
        loadProviders(Json::array({coreProvider("p1", "Proxy", "File", path)}));
        dialogs.answers.push_back(pickedFile("x: 1\n"));
        ASSERT_TRUE(runTask(sheet->sideLoadTask(QStringLiteral("p1"))));
        EXPECT_EQ(notices, QStringList{QStringLiteral("provider path outside the profile's providers folder")});
        EXPECT_FALSE(QFile::exists(elsewhere));
        EXPECT_EQ(requestCount("sideLoadExternalProvider"), 0u);
    }
}

}  // namespace providers_sheet_test
