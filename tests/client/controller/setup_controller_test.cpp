/*
 * Drives the application of a profile from the set-up state to the core's answer, checking what
 * reaches the core, the config file, the logs and the notices. Inputs are changed through the
 * providers, the database or the profile file, and settleSetupState then waits until the current
 * set-up state shows them, because an apply started earlier could still work on the old input. The
 * tests run or launch the controller's coroutines and compare request counts, log lines and
 * counters with values taken beforehand. Debounces and restarts depend on the manual clock, so
 * those tests advance it themselves, while waitUntil waits for asynchronous work to catch up.
 */
#include "setup_world.h"

#include <QtCore/QCryptographicHash>

#include "client/selection/scheduler_manifest.h"
#include "config/encode_tasks.h"
#include "config/yaml.h"
#include "support/test_backend/test_backend.h"

namespace {

using Json = TestCore::Json;

// QByteArray::toHex gives lower-case digits, 64 of them for SHA-256, so the result compares
// directly with the digest strings held by the identity and the core.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// With no current profile there is nothing to compare, so needSetup answers false and an unforced
// apply stops before touching the core or the file. Force skips that decision: an empty map is
// encoded as "{}" plus a newline and still loaded once. The expected index 0 holds because the
// fixture clears the log at the end of SetUp.
TEST_F(SetupTest, WithoutAProfileOnlyAForcedApplyWritesTheEmptyMap) {
    setCurrent(std::nullopt);
    EXPECT_EQ(runTask(setup->needSetup()), false);
    ASSERT_TRUE(runTask(setup->applyProfile()));
    EXPECT_TRUE(core.requests("setupConfig").empty());
    EXPECT_TRUE(configYaml().isEmpty());

    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));
    EXPECT_EQ(configYaml(), QByteArray("{}\n"));
    EXPECT_EQ(core.requests("setupConfig").size(), 1u);
    EXPECT_EQ(lineIndex(QStringLiteral("setup ===> profileId: null, profile: null")), 0);
}

TEST_F(SetupTest, RightAfterStartAnUnforcedApplySendsNothing) {
    // Without this wait the state might still be absent, and needSetup could answer false for want
    // of a profile instead of for want of an earlier application.
    ASSERT_TRUE(settleSetupState(plainProfileA));
    EXPECT_EQ(runTask(setup->needSetup()), false);  // nothing applied yet
    ASSERT_TRUE(runTask(setup->applyProfile()));
    EXPECT_TRUE(core.requests("setupConfig").empty());
    // No getConfig either: the decision falls before the profile is even read through the core.
    EXPECT_TRUE(core.requests("getConfig").empty());
}

TEST_F(SetupTest, OnePassWritesLoadsAndRefreshesInOrder) {
    ASSERT_TRUE(settleSetupState(plainProfileA));
    // Taken before the pass, because the last steps of a successful application raise this counter
    // by exactly one.
    const int checkIp = state.read(checkIpNumProvider);
    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));

    const QByteArray yaml = configYaml();
    const QString path = paths.configFilePath();
    const QStringList expected = {
        QStringLiteral("setup ===> profileId: 1, profile: A"),
        QStringLiteral("setupConfig: patchConfig.tun.enable=false, realTunEnable=false"),
        QStringLiteral("getConfig keys: [proxies, proxy-groups, rules], proxies count: 2, proxy-groups count: 1"),
        QStringLiteral("setupConfig writing config to: %1, yaml length: %2").arg(path).arg(yaml.size()),
        QStringLiteral("setupConfig verify file length: %1, contains proxies: true").arg(yaml.size()),
        QStringLiteral("[CORE] setupConfig start"),
        QStringLiteral("setupConfig result message: \"\""),
    };
    // Each search starts at the previous match, so the lines must appear in the listed order,
    // though others may stand between them. A missing line gives -1; std::max then keeps the old
    // position, and the remaining lines are still checked from there.
    int at = 0;
    for (const QString& line : expected) {
        const int found = lineIndex(line, at);
        EXPECT_GE(found, at) << line.toStdString();
        at = std::max(found, at);
        // lineIndex matches only a prefix; this comparison also rejects a line that carries extra
        // text after the expected words.
        EXPECT_EQ(found >= 0 ? logs[static_cast<std::size_t>(found)].second : QString(), line);
    }
    // Groups, providers and the sync follow the load.
    const auto received = core.received();
    std::vector<std::string> methods;
    for (const auto& line : received) {
        methods.push_back(Json::parse(line.text, nullptr, false).value("method", std::string()));
    }
    const auto setupAt = std::find(methods.begin(), methods.end(), "setupConfig");
    // Has to hold before the searches below, which start at this position. Starting there instead
    // of at the beginning keeps a request sent before the load from satisfying them.
    ASSERT_NE(setupAt, methods.end());
    EXPECT_NE(std::find(setupAt, methods.end(), "getProxies"), methods.end());
    EXPECT_NE(std::find(setupAt, methods.end(), "getExternalProviders"), methods.end());
    EXPECT_FALSE(state.read(groupsProvider).empty());

    // The file is the encoded merged map of the same inputs.
    ClashConfig patch = state.read(patchClashConfigProvider);
    // The state stored by the pass must equal the current one; otherwise the map rebuilt below
    // would come from other inputs and the byte comparison would prove nothing.
    const SetupState applied = *global.lastSetupState;
    EXPECT_EQ(applied, *state.read(currentSetupStateProvider));
    const auto merged = runTask(setup->getProfile(patch, applied));
    ASSERT_TRUE(merged);
    EXPECT_EQ(yaml, QByteArray::fromStdString(*runTask(encodeYamlTask(*merged))));
    // Read from the core's own record of its latest load: the two proxies are N and M from the
    // fixture's profile.
    EXPECT_EQ(setups().back()["config"]["proxies"].size(), 2u);

    // Together with the comparison against the core's digest below, this ties three things to the
    // same bytes: the file on disk, the hash the client keeps and the hash the core reports.
    EXPECT_EQ(identity.configSha256(), sha256Hex(yaml));
    EXPECT_FALSE(identity.manifest());  // the profile file carries no identity manifest
    EXPECT_EQ(identity.configSha256(), QString::fromStdString(core.state()["scheduler"]["config_sha256"].get<std::string>()));
    EXPECT_EQ(schedulerRefreshes, 2);
    EXPECT_EQ(state.read(checkIpNumProvider), checkIp + 1);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SetupTest, AProfileWithAnIdentityManifestKeepsTheBindingsOfTheProxiesAsApplied) {
    using namespace scheduler_manifest;
    // The same body text goes into both the subscription and its manifest, so the manifest
    // describes exactly the profile it travels with. N gets one identifier, M a second one that is
    // checked below as its route id.
    const QString body = QString::fromLatin1(PROFILE_YAML);
    const Json bindings = Json::array({binding("N", manifestId(1)), binding("M", manifestId(2), manifestId(3))});
    writeProfileFile(PROFILE_A, subscription(body, manifestFor(body, bindings)).toUtf8());
    ASSERT_TRUE(settleSetupState(plainProfileA));
    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));
    ASSERT_TRUE(identity.manifest());
    ASSERT_EQ(identity.manifest()->bindings.size(), 2u);
    // Index 1 is M, so the bindings keep the order N, M, and manifestId(3), the third argument of
    // its binding, comes back as the route id.
    EXPECT_EQ(identity.manifest()->bindings[1].identity.routeId, QString::fromStdString(manifestId(3)));
    EXPECT_EQ(identity.configSha256(), QString::fromStdString(core.state()["scheduler"]["config_sha256"].get<std::string>()));
}

TEST_F(SetupTest, ARefusedLoadEndsThePassAndIsReportedNotThrown) {
    // A non-empty "data" string is the core's refusal message; an accepted load gives an empty
    // one, which is logged as "".
    core.setAnswer("setupConfig", Json{{"data", "bad"}});
    // Reads the groups once beforehand, so the baseline below includes those reads and any further
    // getProxies request must come from the refused pass.
    loadGroups();
    const std::size_t reads = core.requests("getProxies").size();
    const int checkIp = state.read(checkIpNumProvider);
    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));
    EXPECT_EQ(core.requests("getProxies").size(), reads);
    EXPECT_EQ(notices, QStringList{"bad"});
    EXPECT_EQ(logCount(QStringLiteral("null ===> bad, ")), 1);
    EXPECT_EQ(levelOf(QStringLiteral("null ===> bad")), LogLevel::warning);
    EXPECT_TRUE(global.lastSetupState.has_value());  // stored before the build
    // The digest is recorded only for a load the core accepted, whereas the set-up state above is
    // already stored when the refusal arrives.
    EXPECT_FALSE(identity.configSha256());
    EXPECT_EQ(state.read(checkIpNumProvider), checkIp);
    // Called directly, the step throws on the same refusal. Turning the exception into one notice
    // and one warning is therefore the work of applyProfile around it, and a caller of
    // _setupConfig has to handle the throw itself.
    EXPECT_THROW(runTask(setup->_setupConfig()), std::runtime_error);
}

TEST_F(SetupTest, SerialAppliesRunOneAfterAnotherPastAFailure) {
    // An array supplies one answer per request in turn: the first load is refused, the second
    // accepted.
    core.setAnswer("setupConfig", Json::array({Json{{"data", "bad"}}, Json::object()}));
    auto first = launch(setup->applyProfileSerial());
    auto second = launch(setup->applyProfileSerial());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }, 10s));
    // Neither task carries an error, although the first load failed: the refusal ends as a notice,
    // so the serial queue goes on to the second application.
    EXPECT_FALSE(*first.error);
    EXPECT_FALSE(*second.error);
    EXPECT_EQ(core.requests("setupConfig").size(), 2u);
    // The second pass began only after the first one's result.
    const int failed = lineIndex(QStringLiteral("setupConfig result message: \"bad\""));
    ASSERT_GE(failed, 0);
    const int firstPass = lineIndex(QStringLiteral("setup ===> "));
    // Searching from just after the first start line finds the second pass. If it began before the
    // first result, its index would be below `failed`; if it never began, the index would be -1.
    // Both fail the check.
    EXPECT_GT(lineIndex(QStringLiteral("setup ===> "), firstPass + 1), failed);
    EXPECT_GE(lineIndex(QStringLiteral("setupConfig result message: \"\""), failed), 0);
    EXPECT_EQ(notices, QStringList{"bad"});
}

TEST_F(SetupTest, AnApplyThatWaitedForThePassOverItsInputLeavesTheRefreshToIt) {
    ASSERT_TRUE(settleSetupState(plainProfileA));
    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));
    // The number of group reads one complete application makes, used at the end as the unit of
    // comparison.
    const std::size_t oneRefresh = core.requests("getProxies").size();
    ASSERT_GT(oneRefresh, 0u);

    // A new rule is a new input; its load is answered late, so the second application finds the
    // pass under way.
    ASSERT_TRUE(runTask(database.rulesDao()._put(Rule{12, QStringLiteral("DOMAIN,new.test,DIRECT"), std::nullopt}, PROFILE_A)));
    // The rule reaches the set-up state asynchronously after the database write. Launching before
    // it shows would apply the old input, and the core would already hold that.
    ASSERT_TRUE(settleSetupState([](const SetupState& s) { return s.addedRules.size() == 1; }));
    core.setAnswer("setupConfig", Json{{"delayMs", 1000}});
    auto serial = launch(setup->applyProfileSerial());
    // The second setupConfig request, counting the one from the first application, proves that the
    // load is in flight. Only then is the joining application launched; started earlier, it could
    // become the one that loads.
    ASSERT_TRUE(core.waitForRequests("setupConfig", 2));
    auto joined = launch(setup->applyProfile({.force = true}));
    ASSERT_TRUE(waitUntil([&] { return serial.finished() && joined.finished(); }, 10s));
    EXPECT_FALSE(*serial.error);
    EXPECT_FALSE(*joined.error);
    EXPECT_EQ(core.requests("setupConfig").size(), 2u);
    EXPECT_GE(lineIndex(QStringLiteral("setup skipped: profileId: 1, the core holds this configuration")), 0);
    // Only the first application and the serial one refresh. If one refresh makes 2 group reads,
    // the total is 4; 6 would mean that the joined application refreshed as well, despite its
    // force flag.
    EXPECT_EQ(core.requests("getProxies").size(), 2 * oneRefresh);
}

TEST_F(SetupTest, FailuresBeforeTheLoadEndThePassAlike) {
    // One way to make a pass fail before setupConfig is sent. An empty `notice` means that the
    // wording is left open and only the number of notices is checked.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<bool(const SetupState&)> ready;  // the set-up state the arrangement leads to
        QString notice;
    };
    // The cases fail at successive stages: reading the profile, merging it, running its script.
    // The second works because the fixture's YAML ends inside `rules`, so the appended line
    // becomes a third list entry that is a map instead of a string. The script case has to stay
    // last: the loop does not undo its change to the profile, and plainProfileA would then never
    // become true for a case after it.
    const Case cases[] = {
        {"core refuses getConfig", [this] { core.setAnswer("getConfig", Json{{"code", -1}, {"data", "no such profile"}}); },
         plainProfileA, QStringLiteral("no such profile")},
        {"merge refuses a rule list of maps",
         [this] { writeProfileFile(PROFILE_A, QByteArray(PROFILE_YAML) + "  - {bad: rule}\n"); }, plainProfileA, QString()},
        {"script throws",
         [this] {
             storeScript(5, "function main(config) { throw new Error('script broke'); }");
             editProfile([](Profile& profile) {
                 profile.overwriteType = OverwriteType::script;
                 profile.scriptId = 5;
             });
         },
         [](const SetupState& s) { return s.overwriteType == OverwriteType::script && s.script && s.script->id == 5; },
         QStringLiteral("script broke")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the scenario, the profile file and the notices back before each arrangement, so a
        // case starts without the previous one's refusal, bad rule or message.
        core.setScenario(scenario());
        writeProfileFile(PROFILE_A, PROFILE_YAML);
        notices.clear();
        c.arrange();
        ASSERT_TRUE(settleSetupState(c.ready));
        // A count taken per case: no setupConfig may be added even though the apply is forced,
        // since the failure comes before the load.
        const std::size_t loads = core.requests("setupConfig").size();
        ASSERT_TRUE(runTask(setup->applyProfile({.force = true}), 10s));
        EXPECT_EQ(core.requests("setupConfig").size(), loads);
        ASSERT_EQ(notices.size(), 1);
        if (!c.notice.isEmpty()) {
            EXPECT_TRUE(notices.front().contains(c.notice)) << notices.front().toStdString();
        }
    }
}

TEST_F(SetupTest, ADeletedProfileFileIsDownloadedAgainAndStored) {
    TestBackend server{TestBackend::http()};
    server.files().setResponse("/sub", {200, {}, QByteArray(PROFILE_YAML)});
    // The address is built at run time from the local test server, and /sub serves the same YAML
    // that the fixture wrote to the deleted file.
    editProfile([&](Profile& profile) { profile.url = server.url("/sub").toString(); });
    // The profile must show its address before the file is removed, because the apply below has
    // only that address to recover the file from.
    ASSERT_TRUE(waitUntil([&] { return !shown(PROFILE_A).url.isEmpty(); }));
    ASSERT_TRUE(QFile::remove(profileFile(PROFILE_A)));

    ASSERT_TRUE(runTask(setup->applyProfile({.force = true}), 10s));
    // Exactly one download, and the file then exists again, so the pass both fetched the profile
    // and stored it before loading it.
    EXPECT_EQ(server.files().requests().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(profileFile(PROFILE_A)));
    EXPECT_TRUE(shown(PROFILE_A).lastUpdateDate.has_value());
    EXPECT_EQ(lineIndex(QStringLiteral("setupConfig result message: \"\"")) >= 0, true);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SetupTest, GatewayDirectRulesGoFirstUnlessTheProfileHasThem) {
    // The first rule is already in the fixture's profile, the other two are not. Those two go to
    // the front in their given order, and the profile's own copy follows at index 2 without being
    // repeated. The log line gives the number of rules supplied, 3, not the two that were added.
    directRules = {QStringLiteral("DOMAIN,gw.example.test,DIRECT"), QStringLiteral("IP-CIDR,127.0.0.5/32,DIRECT,no-resolve"),
                   QStringLiteral("DOMAIN,gw2.example.test,DIRECT")};
    ASSERT_TRUE(settleSetupState(plainProfileA));
    const auto config = runTask(setup->getProfile(state.read(patchClashConfigProvider), *state.read(currentSetupStateProvider)));
    ASSERT_TRUE(config);
    const Json rules = (*config)["rules"];
    ASSERT_GE(rules.size(), 4u);
    EXPECT_EQ(rules[0], "IP-CIDR,127.0.0.5/32,DIRECT,no-resolve");
    EXPECT_EQ(rules[1], "DOMAIN,gw2.example.test,DIRECT");
    EXPECT_EQ(rules[2], "DOMAIN,gw.example.test,DIRECT");
    EXPECT_EQ(logCount(QStringLiteral("getProfile: injected 3 gateway DIRECT rules")), 1);
}

TEST_F(SetupTest, AScriptReplacesTheMapAndAnEmptyOneActsAsStandardWithoutRules) {
    ASSERT_TRUE(runTask(database.rulesDao()._put(Rule{11, QStringLiteral("DOMAIN,added.test,DIRECT"), std::nullopt}, PROFILE_A)));
    ASSERT_TRUE(settleSetupState([](const SetupState& s) { return s.addedRules.size() == 1; }));
    // Reads the set-up state anew on each call, so the same lambda serves before and after the
    // profile changes. A failed task yields a null value whose "rules" is null, which the
    // comparisons below reject. The plain return type copies the rules out before the temporary
    // map is destroyed.
    const auto rulesOf = [this] {
        const SetupState now = *state.read(currentSetupStateProvider);
        return runTask(setup->getProfile(state.read(patchClashConfigProvider), now)).value_or(Json())["rules"];
    };
    const Json standard = rulesOf();
    EXPECT_NE(std::find(standard.begin(), standard.end(), "DOMAIN,added.test,DIRECT"), standard.end());

    // The record and its program are stored before the profile refers to id 5, so the set-up state
    // can find the script once the profile names it.
    storeScript(5, "");
    editProfile([](Profile& profile) {
        profile.overwriteType = OverwriteType::script;
        profile.scriptId = 5;
    });
    ASSERT_TRUE(settleSetupState([](const SetupState& s) { return s.script.has_value(); }));
    const Json empty = rulesOf();
    EXPECT_EQ(std::find(empty.begin(), empty.end(), "DOMAIN,added.test,DIRECT"), empty.end());
    // An empty program leaves the profile's own rules as they are, but the rule added in the
    // database is dropped, unlike in the standard result above.
    EXPECT_EQ(empty, Json::array({"DOMAIN,gw.example.test,DIRECT", "MATCH,Proxy"}));

    // Only the program's text changes. storeScript writes the same id, name and fixed time, so the
    // record is identical and there is no new state to wait for; the new text is picked up when
    // getProfile runs.
    storeScript(5, "function main(config) { config.rules = ['MATCH,DIRECT']; config['x-marked'] = 1; return config; }");
    const SetupState now = *state.read(currentSetupStateProvider);
    const auto scripted = runTask(setup->getProfile(state.read(patchClashConfigProvider), now));
    ASSERT_TRUE(scripted);
    // The script's list stands alone: neither the profile's two rules nor the added one is merged
    // back in afterwards.
    EXPECT_EQ((*scripted)["rules"], Json::array({"MATCH,DIRECT"}));
    EXPECT_EQ((*scripted)["x-marked"], 1);
}

// The caller gets an empty object and no exception; the failure shows only as one warning line and
// one notice. The later preview of A shows that a failed preview does not spoil the next one.
TEST_F(SetupTest, APreviewThatFailsAnswersAnEmptyMap) {
    const auto preview = runTask(setup->getProfileWithId(PROFILE_B));  // B has no file
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, Json::object());
    ASSERT_EQ(linesStartingWith(QStringLiteral("getProfileWithId failed: ")).size(), 1);
    EXPECT_EQ(levelOf(QStringLiteral("getProfileWithId failed: ")), LogLevel::warning);
    EXPECT_EQ(notices.size(), 1);

    const auto shownA = runTask(setup->getProfileWithId(PROFILE_A));
    ASSERT_TRUE(shownA);
    EXPECT_EQ((*shownA)["proxies"].size(), 2u);
}

TEST_F(SetupTest, APreviewWhoseControllerGoesWhileTheStateLoadsEndsEmpty) {
    // B's set-up state has not been read yet: the preview waits for its first load.
    auto preview = launch(setup->getProfileWithId(PROFILE_B));
    // Makes sure the preview is really suspended on the first load. If the state were already
    // there, the controller would be destroyed after the work and not in the middle of it.
    ASSERT_TRUE(state.read(setupStateProvider(PROFILE_B)).isLoading());
    ASSERT_FALSE(preview.finished());
    // Destroys the controller under its own suspended coroutine. The coroutine must notice this on
    // resuming and finish without using the controller. TearDown resets the pointer again, which
    // does nothing on an empty one.
    setup.reset();
    ASSERT_TRUE(waitUntil([&] { return preview.finished(); }));
    ASSERT_FALSE(*preview.error);
    EXPECT_EQ(preview.value(), Json::object());
    // Unlike a failed preview, one that lost its controller ends quietly: the same empty map, but
    // no notice and no warning.
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(linesStartingWith(QStringLiteral("getProfileWithId failed: ")).isEmpty());
}

TEST_F(SetupTest, AuthorisedRestartEndsThePassWithoutWriting) {
    setMode(Mode::rule);
    state.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.tun.enable = true;
        return config;
    });
    // The first answer makes the outer pass restart the core. The restart's own application asks
    // again and gets `none`, which turns TUN on without another restart; hence two calls in all.
    authorizeAnswers = {AuthorizeCode::success, AuthorizeCode::none};
    auto pass = launch(setup->_setupConfig());
    // The restart waits on the manual clock, so the clock has to be moved in small steps while the
    // pass runs; a plain wait would not bring it to an end.
    ASSERT_TRUE(driveUntilDone(pass));
    EXPECT_FALSE(*pass.error);
    EXPECT_EQ(authorizeCalls, 2);
    // The outer pass wrote nothing: only the restart's own application did.
    EXPECT_EQ(linesStartingWith(QStringLiteral("setupConfig writing config to: ")).size(), 1);
    EXPECT_TRUE(state.read(realTunEnableProvider));
    EXPECT_EQ(linesStartingWith(QStringLiteral("restartCore done, current mode=rule")).size(), 1);
}

// The calls build on each other: the flag goes from false (refused) to true (granted) and back to
// false. No run time is set, so the proxy counts as stopped throughout, and that is why switching
// off needs no restart here.
TEST_F(SetupTest, RequestAdminSettlesTheRealTunFlag) {
    // Authorisation refused: TUN stays off, and the answer is a success carrying false.
    authorizeAnswers = {AuthorizeCode::error};
    auto refused = runTask(coreControl->_requestAdmin(true));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, Result<bool>::success(false));
    EXPECT_FALSE(state.read(realTunEnableProvider));
    EXPECT_EQ(linesStartingWith(QStringLiteral("_requestAdmin: authorizeCore code=error")).size(), 1);
    EXPECT_EQ(linesStartingWith(QStringLiteral("_requestAdmin: final realTunEnable=false")).size(), 1);

    // Already running helper: TUN goes on without a restart.
    authorizeAnswers = {AuthorizeCode::none};
    EXPECT_EQ(runTask(coreControl->_requestAdmin(true)), Result<bool>::success(true));
    EXPECT_TRUE(state.read(realTunEnableProvider));
    EXPECT_TRUE(linesStartingWith(QStringLiteral("restartCore done")).isEmpty());
    // Off while stopped: no restart either.
    EXPECT_EQ(runTask(coreControl->_requestAdmin(false)), Result<bool>::success(false));
    EXPECT_TRUE(linesStartingWith(QStringLiteral("restartCore done")).isEmpty());
}

TEST_F(SetupTest, TunOffWhileRunningRestartsAndTheLiveUpdateDefersToIt) {
    // The stored configuration still has TUN off while the real flag says on. This difference is
    // what the live update has to settle, and because the proxy runs it does so by a restart.
    state.notifier(realTunEnableProvider).setValue(true);
    state.notifier(runTimeProvider).setValue(1000);  // the proxy runs
    ASSERT_TRUE(state.read(isStartProvider));
    setup->updateConfigDebounce();
    clock.advance(600ms);
    ASSERT_TRUE(waitUntil([&] { return !linesStartingWith("_requestAdmin: TUN→off").isEmpty(); }));
    // Steps the clock by 20 ms on each check, since the restart has delays of its own that begin
    // only after the debounce has fired.
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.advance(20ms);
            return !linesStartingWith("updateConfig: authorized-restart path").isEmpty();
        },
        15s));
    EXPECT_EQ(linesStartingWith(QStringLiteral("_requestAdmin: TUN→off while running, restart core for clean teardown")).size(), 1);
    EXPECT_EQ(linesStartingWith(QStringLiteral("restartCore done, current mode=")).size(), 1);
    // The restart has already applied the configuration, so the live update stops here instead of
    // sending its own.
    EXPECT_EQ(logCount(QStringLiteral("updateConfig: authorized-restart path, config applied by restartCore")), 1);
    EXPECT_FALSE(state.read(realTunEnableProvider));
}

TEST_F(SetupTest, LiveUpdateSendsTheRealTunFlag) {
    setMode(Mode::rule);
    state.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.tun.enable = true;
        return config;
    });
    authorizeAnswers = {AuthorizeCode::error};
    setup->updateConfigDebounce();
    // Two calls within one delay must end in a single updateConfig request, as the count below
    // checks.
    setup->updateConfigDebounce();
    clock.advance(599ms);
    // The debounced update still waits for its last millisecond.
    ASSERT_TRUE(waitUntil([&] { return clock.hasTimerDueIn(1ms); }, 30s));
    EXPECT_TRUE(core.requests("updateConfig").empty());
    clock.advance(1ms);
    ASSERT_TRUE(core.waitForRequests("updateConfig"));
    ASSERT_TRUE(waitUntil([&] { return !linesStartingWith("updateConfig done: ").isEmpty(); }));
    EXPECT_EQ(core.requests("updateConfig").size(), 1u);
    EXPECT_EQ(logCount(QStringLiteral("updateConfig: tun=true, mode=rule")), 1);
    EXPECT_EQ(logCount(QStringLiteral("updateConfig done: \"\"")), 1);
    // The log shows the wish, tun=true, but authorisation was refused, so the core receives false:
    // the real flag and not the stored setting decides what is sent.
    EXPECT_EQ(core.state()["updates"].back()["tun"]["enable"], false);
}

TEST_F(SetupTest, DebouncedApplyRunsOnlyForAChangedSetupState) {
    ASSERT_TRUE(settleSetupState(plainProfileA));
    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));
    ASSERT_EQ(core.requests("setupConfig").size(), 1u);

    setup->applyProfileDebounce();
    clock.advance(600ms);
    // The wait is expected to run out: for 300 ms of real time no second load may arrive, because
    // the set-up state equals the one already applied.
    EXPECT_FALSE(waitUntil([&] { return core.requests("setupConfig").size() > 1; }, 300ms));

    ASSERT_TRUE(runTask(database.rulesDao()._put(Rule{12, QStringLiteral("DOMAIN,new.test,DIRECT"), std::nullopt}, PROFILE_A)));
    ASSERT_TRUE(settleSetupState([](const SetupState& s) { return s.addedRules.size() == 1; }));
    setup->applyProfileDebounce();
    clock.advance(300ms);
    // Restarts the delay. With the first call at 0 ms and this one at 300 ms, the apply is due at
    // 900 ms and not at 600 ms; the next advance stops at 899 ms.
    setup->applyProfileDebounce();
    clock.advance(599ms);
    // The restarted delay still waits for its last millisecond.
    ASSERT_TRUE(waitUntil([&] { return clock.hasTimerDueIn(1ms); }, 30s));
    EXPECT_LE(core.requests("setupConfig").size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(core.waitForRequests("setupConfig", 2));
    EXPECT_TRUE(waitForApplied());
    // The two debounced calls together give one load. A third request would mean that the first
    // call had kept its own timer.
    EXPECT_FALSE(waitUntil([&] { return core.requests("setupConfig").size() > 2; }, 300ms));
    // Silent: the proxies page's loading flag was never raised.
    EXPECT_FALSE(state.read(loadingProvider(LoadingTag::proxies)));
}

TEST_F(SetupTest, AnEditorsApplyWaitsForTheFrameAndRunsOnlyForAChange) {
    ASSERT_TRUE(settleSetupState(plainProfileA));
    ASSERT_TRUE(runTask(setup->applyProfile({.force = true})));
    // Gives the editor's apply a changed input; with the state just applied it would find nothing
    // to do.
    ASSERT_TRUE(runTask(database.rulesDao()._put(Rule{13, QStringLiteral("DOMAIN,edit.test,DIRECT"), std::nullopt}, PROFILE_A)));
    ASSERT_TRUE(settleSetupState([](const SetupState& s) { return s.addedRules.size() == 1; }));
    setup->autoApplyProfile();
    // The apply waits for the frame, and nothing goes to the core meanwhile.
    ASSERT_TRUE(waitUntil([&] { return frameWaits == 1; }, 30s));
    EXPECT_LE(core.requests("setupConfig").size(), 1u);
    // Releases the coroutine suspended in frameDrawn. The fixture never completes `frame` itself,
    // so without this call the apply would stay waiting.
    frame.complete();
    ASSERT_TRUE(core.waitForRequests("setupConfig", 2));
    EXPECT_TRUE(waitForApplied());
}

TEST_F(SetupTest, FullSetupWaitsForInitialisationThenResetsAndApplies) {
    const auto logsBefore = state.read(logsProvider);
    setup->fullSetup();
    // Before initialisation it leaves at once: nothing is reset, and nothing goes to the core.
    EXPECT_EQ(state.read(logsProvider).get(), logsBefore.get());
    EXPECT_TRUE(core.requests("setupConfig").empty());

    state.notifier(initProvider).setValue(true);
    Delay delay;
    delay.name = QStringLiteral("N");
    delay.url = QStringLiteral("https://probe.test");
    delay.value = 80;
    // A delay and a log entry are put in first, so the empty results below show a real reset and
    // not merely the initial state.
    state.notifier(delayDataSourceProvider).setDelay(delay);
    state.notifier(logsProvider).addLog(Log{});
    setup->fullSetup();
    // Checked straight after the call without any wait: fullSetup clears the lists before it
    // returns, and only the application goes on in the background.
    EXPECT_TRUE(state.read(delayDataSourceProvider).empty());
    const auto logList = state.read(logsProvider);
    EXPECT_EQ(logList->size(), 0);
    EXPECT_EQ(logList->maxLength(), 500);
    EXPECT_EQ(state.read(requestsProvider)->size(), 0);
    EXPECT_EQ(state.read(requestsProvider)->maxLength(), 500);
    ASSERT_TRUE(core.waitForRequests("setupConfig"));
    EXPECT_TRUE(waitForApplied());
}

TEST_F(SetupTest, ModeChangeStoresTheModeSyncsGlobalAndFinishesConnections) {
    // A mode, the setting that chooses between closing and resetting connections, and the outcome
    // expected from synchronising "GLOBAL".
    struct Case {
        Mode mode;
        bool closeConnections;
        GlobalSyncStatus status;
    };
    const Case cases[] = {
        {Mode::global, true, GlobalSyncStatus::alreadyInSync},
        {Mode::rule, false, GlobalSyncStatus::skippedNotGlobalMode},
        {Mode::direct, true, GlobalSyncStatus::skippedNotGlobalMode},
    };
    loadGroups();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(enumName(c.mode)));
        setCloseConnections(c.closeConnections);
        setMode(c.mode);
        // Both counters are needed, because each change must send exactly one of the two requests:
        // with closing enabled closeConnections rises by one and resetConnections stays, otherwise
        // the reverse.
        const std::size_t closes = requestCount("closeConnections");
        const std::size_t resets = requestCount("resetConnections");
        const int checkIp = state.read(checkIpNumProvider);
        const auto result = runTask(setup->applyModeChange(c.mode));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        ASSERT_TRUE(runTask(controller->getMemory()));  // the close or reset was sent before this
        EXPECT_EQ(requestCount("closeConnections"), closes + (c.closeConnections ? 1 : 0));
        EXPECT_EQ(requestCount("resetConnections"), resets + (c.closeConnections ? 0 : 1));
        EXPECT_EQ(state.read(checkIpNumProvider), checkIp + 1);
    }
    // Checked after the rule and direct cases too, so neither of them leaves another group name in
    // the profile.
    EXPECT_EQ(shown(PROFILE_A).currentGroupName, std::optional<QString>(QStringLiteral("GLOBAL")));

    const int checkIp = state.read(checkIpNumProvider);
    // Returns before the work is done: the mode is visible at once, while the rest of the change
    // is awaited through the counter.
    setup->changeMode(Mode::global);
    EXPECT_EQ(state.read(patchClashConfigProvider).mode, Mode::global);
    EXPECT_TRUE(waitUntil([&] { return state.read(checkIpNumProvider) == checkIp + 1; }));
}

TEST_F(SetupTest, TryCheckIpOnlyWithoutAnAddressAndAPendingCheck) {
    struct Case {
        bool loading;
        bool hasIp;
        int rise;
    };
    // A running check or a known address is each enough to hold back a new one. Only with neither
    // does the counter rise, by one, which is the signal for the check.
    for (const Case c : {Case{true, false, 0}, Case{false, true, 0}, Case{false, false, 1}}) {
        NetworkDetectionState detection;
        detection.isLoading = c.loading;
        if (c.hasIp) {
            detection.ipInfo = IpInfo{};
        }
        state.notifier(networkDetectionProvider).setValue(detection);
        const int before = state.read(checkIpNumProvider);
        setup->tryCheckIp();
        EXPECT_EQ(state.read(checkIpNumProvider), before + c.rise);
    }
}

}  // namespace
