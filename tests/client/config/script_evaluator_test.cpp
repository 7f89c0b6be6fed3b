/*
 * Runs override scripts against a small base configuration and checks what comes back, either the
 * resulting configuration or an error. The table cases and the runaway loop go through the
 * asynchronous evaluateOverrideScript, with runTask waiting for the result, while the leak and
 * memory tests call evaluateOverrideScriptNow directly. Time comes from a ManualClock made in each
 * test that evaluates a script, so a deadline depends on that clock and not on how fast the
 * machine is. The last test leaves the evaluator out and drives QuickJS itself.
 */
#include "config/script_evaluator.h"

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <quickjs.h>

#include "support/harness.h"

namespace {

const Json BASE_CONFIG = Json::parse(R"({"mixed-port": 7890, "mode": "rule", "ratio": 0.5, "proxies": []})");

// Each case: a script, and either the configuration it must give or the start of its error.
struct EvalCase {
    const char* name;
    const char* script;
    std::optional<Json> expected;
    const char* errorPrefix;
    // Compared only when an error is expected. It is true where main returns normally but its
    // result is no plain object (number, promise, array, function, null), and false where the
    // script throws or does not parse.
    bool typeError;
};

class ScriptEvaluatorTable : public testing::TestWithParam<EvalCase> {};

TEST_P(ScriptEvaluatorTable, evaluatesOnWorker) {
    const EvalCase& c = GetParam();
    ManualClock clock;
    auto outcome = runTask(evaluateOverrideScript(QString::fromUtf8(c.script), BASE_CONFIG, clock));
    ASSERT_TRUE(outcome.has_value());
    if (c.expected) {
        ASSERT_TRUE(outcome->ok()) << outcome->error.toStdString();
        EXPECT_EQ(outcome->config->dump(), c.expected->dump());  // dump: key order and integer kinds count
    } else {
        ASSERT_FALSE(outcome->ok());
        EXPECT_TRUE(outcome->error.startsWith(QString::fromUtf8(c.errorPrefix))) << outcome->error.toStdString();
        EXPECT_EQ(outcome->isTypeError, c.typeError);
    }
}

// BASE_CONFIG has no "proxy-providers", yet "identity" expects an empty one, so the evaluation
// adds it. It is added before main runs: "keyOrderAndIntegers" finds zeta and alpha behind it, and
// the fresh object that "noFetch" returns does not get it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptEvaluatorTable,
    testing::Values(
        EvalCase{"identity", "function main(c){return c}",
                 Json::parse(R"({"mixed-port":7890,"mode":"rule","ratio":0.5,"proxies":[],"proxy-providers":{}})"), "",
                 false},
        EvalCase{"keyOrderAndIntegers", "function main(c){c.zeta=3; c.alpha=2.0; c.mode='global'; return c}",
                 Json::parse(
                     R"({"mixed-port":7890,"mode":"global","ratio":0.5,"proxies":[],"proxy-providers":{},"zeta":3,"alpha":2})"),
                 "", false},
        EvalCase{"throws", "function main(c){throw new Error('boom')}", std::nullopt, "Error: boom", false},
        EvalCase{"syntax", "function main(c){", std::nullopt, "SyntaxError", false},
        EvalCase{"number", "function main(c){return 42}", std::nullopt, "TypeError", true},
        EvalCase{"promise", "async function main(c){return c}", std::nullopt, "TypeError", true},
        EvalCase{"array", "function main(c){return [c]}", std::nullopt, "TypeError", true},
        EvalCase{"function", "function main(c){return main}", std::nullopt, "TypeError", true},
        EvalCase{"null", "function main(c){return null}", std::nullopt, "TypeError", true},
        EvalCase{"noFetch", "function main(c){return {f: typeof fetch, s: typeof std, o: typeof os}}",
                 Json::parse(R"({"f":"undefined","s":"undefined","o":"undefined"})"), "", false}),
    [](const testing::TestParamInfo<EvalCase>& param) { return std::string(param.param.name); });

TEST(ScriptEvaluator, programHasTheFixedFrame) {
    EXPECT_EQ(buildOverrideProgram("S", "{}"), "      S\n      main({})\n    ");
}

TEST(ScriptEvaluator, globalsDoNotSurviveBetweenCalls) {
    ManualClock clock;
    const char* script = "function main(c){ var seen = typeof leaked; globalThis.leaked = 1; return {seen: seen} }";
    // The script looks for the global before setting it. If the second call shared a context with
    // the first, typeof would give "number" there.
    for (int call = 0; call < 2; ++call) {
        auto outcome = evaluateOverrideScriptNow(script, Json::object(), clock);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ((*outcome.config)["seen"], "undefined");
    }
}

TEST(ScriptEvaluator, runawayLoopEndsAtTheDeadlineWhileTheLoopServes) {
    ManualClock clock;
    // With 500 ms added per read, the 10 s limit is reached after about 20 reads of the clock.
    clock.setStepOnRead(std::chrono::milliseconds{500});
    bool loopServed = false;
    // A zero timer fires only when this thread's event loop runs, so the flag shows that waiting
    // for the script does not keep the loop from its other work.
    QTimer::singleShot(0, [&] { loopServed = true; });
    auto outcome = runTask(evaluateOverrideScript(QStringLiteral("function main(c){while(true){}}"), Json::object(), clock,
                                                  ScriptLimits{std::size_t{256} * 1024 * 1024, std::chrono::seconds{10}}),
                           std::chrono::seconds{20});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok());
    EXPECT_TRUE(outcome->error.contains(QStringLiteral("interrupted"))) << outcome->error.toStdString();
    EXPECT_TRUE(loopServed);
}

TEST(ScriptEvaluator, allocationLoopEndsAtTheMemoryLimit) {
    ManualClock clock;
    // The clock is not stepped here, so the deadline cannot be what ends the loop. Each string has
    // more than 1024 characters, so at most about 16,000 pushes fit into 16 MiB.
    auto outcome = evaluateOverrideScriptNow("function main(c){ var a = []; while(true){ a.push('x'.repeat(1024) + a.length) } }",
                                             Json::object(), clock, ScriptLimits{std::size_t{16} * 1024 * 1024, std::chrono::seconds{10}});
    // The engine's text varies with the build (it may have no memory left to make one).
    EXPECT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.error.isEmpty());
}

// The engine itself, as built from the fetched source.
TEST(ScriptEvaluator, engineMapsAndJoins) {
    JSRuntime* runtime = JS_NewRuntime();
    JSContext* context = JS_NewContext(runtime);
    const std::string source = "[1,2,3].map(x => x * 2).join()";
    // JS_Eval wants a zero byte after the given length, which std::string::data() provides.
    JSValue value = JS_Eval(context, source.data(), source.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    const char* text = JS_ToCString(context, value);
    EXPECT_STREQ(text, "2,4,6");
    // Released from the inside out: the text and the value belong to the context, and the context
    // to the runtime, which must be freed last.
    JS_FreeCString(context, text);
    JS_FreeValue(context, value);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
}

}  // namespace
