/*
 * Checks the rules for confirming nodes as plain functions: names, protocols and attempts go in as
 * literals and no probe is run. The tests follow the path of a pick: derive a machine key from a
 * node name, fill a batch that spreads over machines and protocols, order the targets, judge each
 * attempt, grade the attempts together, and turn grade and report into JSON fields. Small builders
 * supply the attempts for the judging and grading tests.
 */
#include "selection/confirm_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "support/qt_printers.h"

namespace {

// Reads the literal as UTF-8, which the flags, the star and the middle dot need.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(ConfirmRules, MachineFamilyOfANodeName) {
    // The separators ·, | and / split a name; trailing transport or protocol parts drop off, and
    // the rest is lower-cased and joined with ·. So US / LA 3 / hy2 loses hy2 and becomes us · la
    // 3. A bare upper-case code or a single flag names no machine, hence SG and USA give nothing,
    // but Usa and a double flag do. The first part stays even when it is a transport word, as in
    // ws · tls.
    const struct {
        const char* name;
        std::optional<const char*> family;
    } cases[] = {
        {"🇯🇵 Tokyo 01 · vless · reality", "🇯🇵 tokyo 01"},
        {"HK | ws2", std::nullopt},
        {"US / LA 3 / hy2", "us · la 3"},
        {"SG", std::nullopt},
        {"🇸🇬", std::nullopt},
        {"SG · Singapore 02 · ws", "sg · singapore 02"},
        {"★ JP-Osaka 2 | vmess-3", "jp-osaka 2"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"DE · Frankfurt · tcp-e2", "de · frankfurt"},
        {"Frankfurt 1", "frankfurt 1"},
        {"USA", std::nullopt},
        {"Usa", "usa"},
        {"🇺🇸🇺🇸 · vless", "🇺🇸🇺🇸"},
        {"ws · tls", "ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto family = guessMachineFamily(text(c.name));
        if (c.family) {
            EXPECT_EQ(family, text(*c.family));
        } else {
            EXPECT_EQ(family, std::nullopt);
        }
    }
    // The key is the family behind n:, and a name without a family gives an empty list rather than
    // an empty key.
    EXPECT_EQ(machineKeysOf(text("US / LA 3 / hy2")), QStringList{text("n:us · la 3")});
    EXPECT_EQ(machineKeysOf(text("SG")), QStringList{});
    // A line key adds the protocol, trimmed and lower-cased, after a bar. Without a protocol, or
    // without a family, there is no line key.
    EXPECT_EQ(lineGroupKeys(text("US / LA 3 / hy2"), QStringLiteral(" Hysteria2 ")), QStringList{text("n:us · la 3|hysteria2")});
    EXPECT_EQ(lineGroupKeys(text("US / LA 3 / hy2"), QString()), QStringList{});
    EXPECT_EQ(lineGroupKeys(text("US / LA 3 / hy2"), std::nullopt), QStringList{});
    EXPECT_EQ(lineGroupKeys(text("SG"), QStringLiteral("vless")), QStringList{});
}

TEST(ConfirmRules, BatchesSpreadOverMachinesAndProtocols) {
    // name → (family, protocol)
    const std::map<QString, std::pair<QString, QString>> nodes = {
        {"a1", {"a", "vless"}}, {"a2", {"a", "vless"}}, {"a3", {"a", "vless"}}, {"ah", {"a", "hy2"}},
        {"at", {"a", "trojan"}}, {"b1", {"b", "vless"}}, {"bh", {"b", "hy2"}}, {"c1", {"c", "hy2"}}, {"s1", {"", "vless"}},
        {"s2", {"", "vless"}}, {"n1", {"n", ""}},     {"n2", {"n", ""}},
    };
    // Has the shape of machineKeysOf: a node without a family gets an empty list, so it shares no
    // machine with another. at() throws on a name outside the table, so a mistyped pool entry
    // cannot pass unnoticed.
    const auto machines = [&](const QString& node) {
        const QString family = nodes.at(node).first;
        return family.isEmpty() ? QStringList{} : QStringList{QStringLiteral("n:") + family};
    };
    const auto protocol = [&](const QString& node) { return nodes.at(node).second; };
    // Pass 1 takes nodes new in both machine and protocol, pass 2 those new in either, pass 3
    // those whose pair of the two is new. For a1, ah, b1, c1, pass 1 takes a1, skips ah for its
    // machine and b1 for its protocol, and takes c1. In pass 2 ah has nothing new, since c1
    // brought hy2, but b1 brings machine b. The result a1, c1, b1 is in order of picking, not of
    // the pool.
    const struct {
        QStringList pool;
        int race;
        QStringList batch;
    } cases[] = {
        {{"a1", "a2", "a3"}, 3, {"a1"}},                      // one machine, one protocol
        {{"a1", "ah", "at"}, 3, {"a1", "ah", "at"}},          // one machine, three protocols (pass 2)
        {{"s1", "s2"}, 3, {"s1", "s2"}},                      // no family: each its own group (pass 2)
        {{"a1", "ah", "b1", "c1"}, 3, {"a1", "c1", "b1"}},   // new machine and protocol first
        {{"a1", "a2", "b1", "ah"}, 3, {"a1", "b1", "ah"}},    // then a new machine or a new protocol
        {{"a1", "bh", "ah"}, 3, {"a1", "bh", "ah"}},          // then any node of a new line (pass 3)
        {{"a1", "b1", "a2"}, 3, {"a1", "b1"}},                // b1: new machine, taken protocol (pass 2)
        {{"n1", "n2", "a1"}, 3, {"n1", "a1"}},                // one machine without a protocol is one group
        {{"a1", "a1", "b1"}, 3, {"a1", "b1"}},                // a repeat is taken once
        {{"a1", "b1"}, 0, {}},
        {{}, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool.join(u',').toStdString() + " race " + std::to_string(c.race));
        // The race is an upper limit: three nodes of one line fill only one place of three, and a
        // race of 0 gives an empty batch.
        EXPECT_EQ(pickConfirmBatch(machines, protocol, c.pool, c.race), c.batch);
    }
}

// The swap needs two targets: with one, an odd attempt changes nothing, and with none the list is
// empty. A third target stays last.
TEST(ConfirmRules, TargetOrderSwapsTheFirstTwoOnOddAttempts) {
    EXPECT_EQ(confirmTargetOrder(0, 3), (QList<int>{0, 1, 2}));
    EXPECT_EQ(confirmTargetOrder(1, 3), (QList<int>{1, 0, 2}));
    EXPECT_EQ(confirmTargetOrder(3, 2), (QList<int>{1, 0}));
    EXPECT_EQ(confirmTargetOrder(1, 1), QList<int>{0});
    EXPECT_EQ(confirmTargetOrder(0, 0), QList<int>{});
}

// Status 0 and an empty reuse count as not reported, and the diagnostics then leave out
// http_status, reused and conn.
ConfirmAttempt success(int status = 0, const char* reuse = "") {
    CoreDataProbeDetail detail;
    detail.result = {true, 16384, 120, GwLayer::none, QString()};
    detail.status = status;
    detail.reuse = QString::fromLatin1(reuse);
    return ConfirmAttempt::ofResult(detail);
}

// A byte count of -1 differs from 0: with 0 even an unknown code is held against the node, while
// -1 needs a phase or code that points there.
ConfirmAttempt failure(qint64 bytes, const char* code, const char* phase = "", GwLayer layer = GwLayer::none,
                       int status = 0, const char* reuse = "") {
    CoreDataProbeDetail detail;
    detail.result = {false, bytes, 300, layer, QString::fromLatin1(code)};
    detail.phase = QString::fromLatin1(phase);
    detail.status = status;
    detail.reuse = QString::fromLatin1(reuse);
    return ConfirmAttempt::ofResult(detail);
}

// Has neither a result nor a refusal: it counts as an attempt yet says nothing about the node.
ConfirmAttempt startedOnly() { return {.started = true}; }

TEST(ConfirmRules, AFailureIsTheNodesWhenItPointsAtTheNode) {
    // odd_code decides nothing by itself, so its rows turn on bytes or phase: 0 or 512 bytes, or
    // phase dial or http, blame the node, while phase core or no phase does not. The network codes
    // such as timeout and eof are enough even at -1 bytes. A silent core, a local refusal or an
    // attempt without a result is not held against the node.
    const struct {
        ConfirmAttempt attempt;
        bool attributable;
    } cases[] = {
        {failure(0, "odd_code"), true},
        {failure(512, "odd_code"), true},
        {failure(-1, "odd_code", "dial"), true},
        {failure(-1, "odd_code", "http"), true},
        {failure(-1, "odd_code", "core"), false},
        {failure(-1, "odd_code"), false},
        {failure(-1, "timeout"), true},
        {failure(-1, "conn_refused"), true},
        {failure(-1, "conn_reset"), true},
        {failure(-1, "io_error"), true},
        {failure(-1, "eof"), true},
        {failure(-1, "core_silent", "", GwLayer::core), false},
        {success(), false},
        {ConfirmAttempt::localRefusal(), false},
        {startedOnly(), false},
        {ConfirmAttempt{}, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(confirmAttemptAttributable(c.attempt), c.attributable) << "row " << row++;
    }
}

TEST(ConfirmRules, GradesAndDiagnostics) {
    const ConfirmAttempt timeout = failure(-1, "timeout", "dial");
    // With 2 planned, two successes are reliable, one success beside one failure is marginal, and
    // two failures that both point at the node are a fail. One timeout beside a core failure, a
    // refusal or an attempt without a result is too little and stays inconclusive, as do three
    // attempts for 2 planned and a plan of 0.
    const struct {
        QList<ConfirmAttempt> attempts;
        int planned;
        ProbeGrade grade;
        // pair_n counts started attempts, capped by the plan: a local refusal is left out and
        // gives 1, an attempt without a result still gives 2, three timeouts for 2 planned give 2,
        // and a plan of 0 gives 0 while pair_ok still says 2. conn and http_status come from the
        // first attempt that reports one, so the fourth row takes mux from its second attempt.
        Json diagnostics;
    } cases[] = {
        {{success(204, "fresh"), success(200, "reused")},
         2,
         ProbeGrade::reliable,
         {{"grade", "reliable"}, {"pair_ok", 2}, {"pair_n", 2}, {"reused", 1}, {"conn", "fresh"}, {"http_status", 204}}},
        {{success(), failure(0, "odd_code", "read", GwLayer::proxy, 502)},
         2,
         ProbeGrade::marginal,
         {{"grade", "marginal"}, {"pair_ok", 1}, {"pair_n", 2}, {"fail_at", "target"}, {"http_status", 502}}},
        {{failure(-1, "core_silent", "", GwLayer::core), timeout},
         2,
         ProbeGrade::inconclusive,
         {{"grade", "inconclusive"}, {"pair_ok", 0}, {"pair_n", 2}, {"fail_at", "node"}}},
        {{timeout, failure(0, "odd_code", "", GwLayer::none, 0, "mux")},
         2,
         ProbeGrade::fail,
         {{"grade", "fail"}, {"pair_ok", 0}, {"pair_n", 2}, {"reused", 0}, {"conn", "mux"}, {"fail_at", "node"}}},
        {{timeout, ConfirmAttempt::localRefusal()},
         2,
         ProbeGrade::inconclusive,
         {{"grade", "inconclusive"}, {"pair_ok", 0}, {"pair_n", 1}, {"fail_at", "node"}}},
        {{timeout, startedOnly()},
         2,
         ProbeGrade::inconclusive,
         {{"grade", "inconclusive"}, {"pair_ok", 0}, {"pair_n", 2}, {"fail_at", "node"}}},
        {{timeout}, 2, ProbeGrade::inconclusive, {{"grade", "inconclusive"}, {"pair_ok", 0}, {"pair_n", 1}, {"fail_at", "node"}}},
        {{timeout, timeout, timeout},
         2,
         ProbeGrade::inconclusive,
         {{"grade", "inconclusive"}, {"pair_ok", 0}, {"pair_n", 2}, {"fail_at", "node"}}},
        {{success(), success()}, 0, ProbeGrade::inconclusive, {{"grade", "inconclusive"}, {"pair_ok", 2}, {"pair_n", 0}}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        const ProbeGrade grade = gradeConfirmAttempts(c.attempts, c.planned);
        EXPECT_EQ(grade, c.grade);
        // Comparing the full text also catches a key that should have been left out.
        EXPECT_EQ(confirmDiagnostics(c.attempts, grade, c.planned).dump(), c.diagnostics.dump());
    }
}

TEST(ConfirmRules, SwitchFieldsCarryTheReportAndTheWinnersDiagnostics) {
    ConfirmPickReport report{.race = 5, .batches = 2, .skip = 1, .pickMs = 8400, .deadlineHit = true, .cached = false};
    // The winner's values come out under a w_ prefix, but grade appears once at the top level and
    // pair_n is not passed on.
    report.diagnostics = {{"grade", "reliable"}, {"pair_ok", 2}, {"pair_n", 2}, {"reused", 1},
                          {"conn", "reused"},    {"fail_at", "target"}, {"http_status", 204}};
    // xp comes out true because vless and hysteria2 differ.
    const Json fields = confirmSwitchFields(true, QStringLiteral("vless"), ProbeGrade::reliable, report, QStringLiteral("hysteria2"));
    const Json expected = {{"pconf", 1},        {"grade", "reliable"},   {"race", 5},         {"batches", 2},
                           {"skip", 1},         {"pick_ms", 8400},       {"dl_hit", true},    {"cached", false},
                           {"pt_from", "vless"}, {"pt_to", "hysteria2"}, {"xp", true},        {"w_pair_ok", 2},
                           {"w_reused", 1},     {"w_conn", "reused"},    {"w_fail_at", "target"}, {"w_http_status", 204}};
    EXPECT_EQ(fields.dump(), expected.dump());

    // An unverified switch reports grade none although reliable was passed in, and so does a
    // missing grade. An empty protocol drops its own key and xp with it, since a comparison needs
    // both.
    const struct {
        bool verified;
        QString from, to;
        std::optional<ProbeGrade> grade;
        Json expected;
    } cases[] = {
        {false, "vless", "vless", ProbeGrade::reliable, {{"grade", "none"}, {"pt_from", "vless"}, {"pt_to", "vless"}, {"xp", false}}},
        {true, "", "vless", std::nullopt, {{"grade", "none"}, {"pt_to", "vless"}}},
        {true, "tuic", "", ProbeGrade::marginal, {{"grade", "marginal"}, {"pt_from", "tuic"}}},
    };
    for (const auto& c : cases) {
        const Json partial = confirmSwitchFields(c.verified, c.from, c.grade, ConfirmPickReport{}, c.to);
        // Picks out just the four keys under test. One absent from the result stays absent here,
        // so the comparison also notices a missing or surplus xp.
        Json picked = Json::object();
        for (const char* key : {"grade", "pt_from", "pt_to", "xp"}) {
            if (partial.contains(key)) {
                picked[key] = partial[key];
            }
        }
        EXPECT_EQ(picked.dump(), c.expected.dump()) << c.from.toStdString() << "→" << c.to.toStdString();
        // A default report brings no diagnostics, so the key must be absent rather than zero.
        EXPECT_FALSE(partial.contains("w_pair_ok"));
    }
}

}  // namespace
