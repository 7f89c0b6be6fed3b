/*
 * Tests how the core installer turns a bind or install call into requests and judges the replies.
 * The first test uses coroutines in place of a core and counts the requests they receive. The
 * second drives one test core through a table of steps, moving the manual clock when a reply is
 * withheld, then compares the result and the requests drawn. Core state carries over between
 * steps, so their order matters.
 */
#include <gtest/gtest.h>

#include "scheduler_core_fixture.h"
#include "selection/scheduler_core_installer.h"

namespace {

// Well-formed values of 64 and 32 lowercase hexadecimal digits, so that each case below fails on
// the one argument it changes.
const QString INSTALL_DIGEST = QString(64, u'd');
const QString INSTALL_CONTEXT = QString(32, u'e');

// The checks of the arguments reach no core: the invoke function only records.
TEST(SchedulerCoreInstallerChecks, BadArgumentsAreRefusedBeforeAnyRequest) {
    int sent = 0;
    SchedulerCoreInstaller installer([&sent](Json) -> QCoro::Task<QString> {
        ++sent;
        co_return QString();
    });
    // The names n0 to n512 all differ, so only their count can cause the refusal.
    QStringList many;
    for (int i = 0; i < 513; ++i) {
        many << QStringLiteral("n%1").arg(i);
    }
    // The 2049-byte name is 2047 one-byte letters plus U+00E9, which takes two bytes in UTF-8. It
    // has only 2048 UTF-16 units, so a limit of 2048 applied to QString::size() would let it
    // through.
    const struct {
        const char* name;
        QStringList blocked;
        QString digest;
        QString context;
        qint64 revision;
    } cases[] = {
        {"513 names", many, INSTALL_DIGEST, INSTALL_CONTEXT, 1},
        {"a repeated name", {QStringLiteral("a"), QStringLiteral("a")}, INSTALL_DIGEST, INSTALL_CONTEXT, 1},
        {"an empty name", {QString()}, INSTALL_DIGEST, INSTALL_CONTEXT, 1},
        {"a name with a tab", {QStringLiteral("a\tb")}, INSTALL_DIGEST, INSTALL_CONTEXT, 1},
        {"a name of 2049 UTF-8 bytes", {QString(2047, u'a') + QChar(0xE9)}, INSTALL_DIGEST, INSTALL_CONTEXT, 1},
        {"a digest of 63 digits", {}, QString(63, u'd'), INSTALL_CONTEXT, 1},
        {"a context in upper case", {}, INSTALL_DIGEST, QString(32, u'E'), 1},
        {"revision 0", {}, INSTALL_DIGEST, INSTALL_CONTEXT, 0},
    };
    for (const auto& c : cases) {
        const auto result = runTask(installer.install(c.blocked, c.digest, c.context, 1'000, installer.epoch(), c.revision));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->code, QStringLiteral("invalid_request")) << c.name;
        EXPECT_FALSE(result->ok) << c.name;
    }
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(SchedulerCoreInstaller::validArguments({QString(2048, u'a')}, INSTALL_DIGEST, INSTALL_CONTEXT, 1, 1, false));
    // With the last argument true, zero passes for both numbers, though an install with revision 0
    // is refused above.
    EXPECT_TRUE(SchedulerCoreInstaller::validArguments({}, INSTALL_DIGEST, INSTALL_CONTEXT, 0, 0, true));

    // A waiting operation abandoned by invalidate sends nothing.
    SharedResult<QString> held;
    int heldSent = 0;
    SchedulerCoreInstaller blocking([&](Json) -> QCoro::Task<QString> {
        ++heldSent;
        // The first request stays unanswered until the test completes `held`, which keeps the
        // second operation waiting behind the first.
        co_return co_await held;
    });
    auto first = launchTask(blocking.bindContext(INSTALL_DIGEST, INSTALL_CONTEXT, blocking.epoch()));
    auto queued = launchTask(blocking.install({}, INSTALL_DIGEST, INSTALL_CONTEXT, 1'000, blocking.epoch(), 1));
    // Both operations hold the epoch read before this call. Invalidating must come before `held`
    // completes, or the first could carry on with its reply.
    blocking.invalidate();
    held.complete(QString());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && queued.finished(); }));
    // The single request is the first operation's own; the queued one ends without sending any.
    EXPECT_EQ(heldSent, 1);
    EXPECT_EQ(first.value().code, QStringLiteral("superseded"));
    EXPECT_EQ(queued.value().code, QStringLiteral("superseded"));
}

using SchedulerCoreInstallerTest = SchedulerCoreTest;

// One core walks the flows: each step sets the core's faults, runs one operation and checks the
// result and the requests it drew.
TEST_F(SchedulerCoreInstallerTest, OperationsAcceptOnlyMatchingAcknowledgements) {
    SchedulerCoreInstaller installer([this](Json request) { return controller->schedulerPolicy(std::move(request)); });
    const QString digest = GatewayCrypto::sha256Hex(QByteArray(SCHEDULER_CONFIG));
    const QString contextA = QString(32, u'a');
    const QString contextB = QString(32, u'b');
    // The fixture's configuration load set this generation. No step loads another, so each
    // successful result must carry the same number.
    const qint64 generation = coreScheduler().value("generation", qint64{0});
    ASSERT_GE(generation, 1);

    // Step 1 leaves context A bound, so step 2 goes from status straight to install, and step 3
    // repeats revision 3. Step 4 moves to context B and needs a bind; its reply is withheld, so
    // the installer asks for status again, finds the context in place and installs without a
    // second bind.
    const struct {
        const char* name;
        TestCore::Json faults;
        bool bindOnly;
        QString digest;
        QString context;
        qint64 revision;
        // Must name each request left unanswered, in order, because settle advances the clock 3100
        // ms per matching entry to end the core's 3 s wait. Two silent installs take 6200 ms.
        std::deque<std::string> silent;
        QString code;
        bool ok;
        std::vector<std::string> ops;
    } steps[] = {
        {"bind only", {}, true, digest, contextA, 0, {}, "context_confirmed", true, {"status", "bind"}},
        {"a core already holding the context", {}, false, digest, contextA, 3, {}, "installed", true, {"status", "install"}},
        {"the same install again", {}, false, digest, contextA, 3, {}, "already_installed", true, {"status", "install"}},
        {"a bind that takes effect silently", {{"bind", {{"silentEffect", true}}}}, false, digest, contextB, 4, {"bind"},
         "installed", true, {"status", "bind", "status", "install"}},
        {"installed with a revision one lower", {{"install", {{"revisionOffset", -1}}}}, false, digest, contextB, 5, {},
         "ack_mismatch", false, {"status", "install"}},
        {"refused as full", {{"install", {{"code", "full"}}}}, false, digest, contextB, 6, {}, "full", false,
         {"status", "install"}},
        {"two silent installs", {{"install", {{"silent", true}}}}, false, digest, contextB, 7, {"install", "install"},
         "commit_unknown", false, {"status", "install", "install"}},
        {"an invalid install reply, then a good one", {{"install", TestCore::Json::array({{{"invalid", true}}})}}, false,
         digest, contextB, 8, {}, "installed", true, {"status", "install", "install"}},
        {"a silent status", {{"status", {{"silent", true}}}}, false, digest, contextB, 9, {"status"}, "transport_error",
         false, {"status"}},
        {"another configuration digest", {}, false, QString(64, u'0'), contextB, 9, {}, "config_unconfirmed", false,
         {"status"}},
    };
    for (const auto& step : steps) {
        setScenarioKey("schedulerFaults", step.faults);
        // Counted before the launch, so that the comparison below covers this step's requests
        // alone.
        const std::size_t before = ops().size();
        auto running = launch(step.bindOnly ? installer.bindContext(step.digest, step.context, installer.epoch())
                                            : installer.install({QStringLiteral("M")}, step.digest, step.context,
                                                                4'000'000'000'000, installer.epoch(), step.revision));
        ASSERT_TRUE(settle(running, before, step.silent)) << step.name;
        const SchedulerInstallResult& result = running.value();
        EXPECT_EQ(result.code, step.code) << step.name;
        EXPECT_EQ(result.ok, step.ok) << step.name;
        const std::vector<std::string> all = ops();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), step.ops)
            << step.name;
        if (result.ok) {
            EXPECT_EQ(result.generation, generation) << step.name;
            EXPECT_EQ(result.context, step.context) << step.name;
            // Reads the core's own state, so a result that merely repeats the requested context is
            // not enough.
            EXPECT_EQ(coreScheduler()["context"], step.context.toStdString()) << step.name;
        }
    }
    EXPECT_EQ(coreScheduler()["blocked"], TestCore::Json::array({"M"}));

    // Names go out in UTF-16 order: a private-use character sorts after a surrogate pair.
    setScenarioKey("schedulerFaults", TestCore::Json::object());
    // U+1F600 starts with the surrogate 0xD83D, which is below 0xE000, so it goes first. By code
    // point or UTF-8 bytes the order would be the reverse, which is also the order passed in.
    const std::size_t before = ops().size();
    auto sorted = launch(installer.install({QStringLiteral("\uE000x"), QStringLiteral("\U0001F600y")}, digest, contextB,
                                           4'000'000'000'000, installer.epoch(), 10));
    ASSERT_TRUE(settle(sorted, before));
    EXPECT_TRUE(sorted.value().ok);
    EXPECT_EQ(policyRequests().back()["blocked"], TestCore::Json::array({"\U0001F600y", "\uE000x"}));
    // Compares the whole request, so an extra or missing field fails too.
    EXPECT_EQ(policyRequests().back(),
              (TestCore::Json{{"op", "install"},
                              {"generation", generation},
                              {"config_sha256", digest.toStdString()},
                              {"context", contextB.toStdString()},
                              {"revision", 10},
                              {"expires_at_ms", 4'000'000'000'000},
                              {"blocked", {"\U0001F600y", "\uE000x"}}}));
}

}  // namespace
