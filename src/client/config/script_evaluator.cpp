/*
 * Runs a profile's override script by joining it with the configuration's JSON into one program
 * and reading back what `main` returns. evaluateOverrideScript prepares the configuration and
 * moves the work to a worker, where evaluateOverrideScriptNow creates the runtime and context,
 * evaluates, and lets readResult check the value. Script errors come back as text in the outcome,
 * not as C++ exceptions. JS values must be freed before their context, and the context before its
 * runtime.
 */
#include "config/script_evaluator.h"

#include <quickjs.h>

#include "common/async/run_on_worker.h"
#include "common/json_parse.h"

namespace {
// The script's indentation inside the evaluated program, as the profiles were written against.
constexpr const char* SCRIPT_INDENT = "      ";
// The program's closing indentation.
constexpr const char* PROGRAM_TAIL = "\n    ";
// Name shown in the engine's error texts.
constexpr const char* PROGRAM_NAME = "<override>";

struct InterruptState {
    Clock* clock;
    MonoTime deadline;
};

// QuickJS calls this at intervals while a script runs. A non-zero answer aborts the script, which
// then shows up as an exception of the running call.
int interruptWhenLate(JSRuntime* /*runtime*/, void* opaque) {
    auto* state = static_cast<InterruptState*>(opaque);
    return state->clock->monotonic() >= state->deadline ? 1 : 0;
}

// Owns a JSValue of one context.
class OwnedJsValue {
public:
    OwnedJsValue(JSContext* context, JSValue value) : _context(context), _value(value) {}
    ~OwnedJsValue() { JS_FreeValue(_context, _value); }
    // A copy would free the same reference twice.
    OwnedJsValue(const OwnedJsValue&) = delete;
    OwnedJsValue& operator=(const OwnedJsValue&) = delete;
    JSValue get() const { return _value; }

private:
    JSContext* _context;
    JSValue _value;
};

QString toText(JSContext* context, JSValueConst value) {
    const char* text = JS_ToCString(context, value);
    if (text == nullptr) {
        // The failed conversion left an exception of its own; taking and freeing it leaves none
        // pending in the context.
        JS_FreeValue(context, JS_GetException(context));
        return QStringLiteral("unreadable error");
    }
    QString result = QString::fromUtf8(text);
    JS_FreeCString(context, text);
    return result;
}

QString pendingErrorText(JSContext* context) {
    // JS_GetException clears the pending exception and hands over its reference, so it has to be
    // freed here.
    OwnedJsValue error(context, JS_GetException(context));
    return toText(context, error.get());
}

bool isPromise(JSContext* context, JSValueConst value) {
    OwnedJsValue global(context, JS_GetGlobalObject(context));
    OwnedJsValue promise(context, JS_GetPropertyStr(context, global.get(), "Promise"));
    // The call answers -1 when the check itself throws, so only 1 counts as yes.
    return JS_IsInstanceOf(context, value, promise.get()) == 1;
}

// Sets the flag that tells a wrong kind of result from a script that threw or an engine that
// failed; failure() leaves it off.
ScriptOutcome typeError(QString text) {
    return ScriptOutcome{std::nullopt, QStringLiteral("TypeError: ") + text, true};
}

ScriptOutcome failure(QString text) { return ScriptOutcome{std::nullopt, std::move(text), false}; }

ScriptOutcome readResult(JSContext* context, JSValueConst result) {
    // Functions, arrays and promises are objects to the engine, so each needs a test of its own.
    if (!JS_IsObject(result) || JS_IsFunction(context, result)) {
        return typeError(QStringLiteral("main must return an object"));
    }
    if (JS_IsArray(context, result) == 1) {
        return typeError(QStringLiteral("main must return an object, not an array"));
    }
    if (isPromise(context, result)) {
        return typeError(QStringLiteral("main must return an object, not a Promise"));
    }
    OwnedJsValue text(context, JS_JSONStringify(context, result, JS_UNDEFINED, JS_UNDEFINED));
    if (JS_IsException(text.get())) {
        return failure(pendingErrorText(context));
    }
    // Stringify gives undefined, not a text, when for example the object's toJSON returns
    // undefined.
    if (!JS_IsString(text.get())) {
        return typeError(QStringLiteral("main must return a JSON object"));
    }
    size_t length = 0;
    const char* bytes = JS_ToCStringLen(context, &length, text.get());
    if (bytes == nullptr) {
        return failure(pendingErrorText(context));
    }
    // The view points into the engine's buffer, so parsing must come before the free.
    Json parsed = parseJson(std::string_view(bytes, length));
    JS_FreeCString(context, bytes);
    // A toJSON method can turn an object into an array or a number, hence this second look.
    if (!parsed.is_object()) {
        return typeError(QStringLiteral("main must return a JSON object"));
    }
    return ScriptOutcome{std::move(parsed), QString(), false};
}
}  // namespace

// The call to `main` comes last, so its value is the program's result. The line feed after the
// script keeps a closing "//" comment from swallowing the call. The fixed pieces take 24
// characters, within the 32 reserved.
std::string buildOverrideProgram(const std::string& script, const std::string& configJson) {
    std::string program;
    program.reserve(script.size() + configJson.size() + 32);
    program += SCRIPT_INDENT;
    program += script;
    program += "\n";
    program += SCRIPT_INDENT;
    program += "main(";
    program += configJson;
    program += ")";
    program += PROGRAM_TAIL;
    return program;
}

void ensureProxyProviders(Json& config) {
    if (config.is_object() && !config.contains("proxy-providers")) {
        config["proxy-providers"] = Json::object();
    }
}

ScriptOutcome evaluateOverrideScriptNow(const std::string& script, const Json& config, Clock& clock, ScriptLimits limits) {
    // Invalid UTF-8 in the configuration is replaced; the default handling would throw.
    const std::string program = buildOverrideProgram(script, config.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The engine keeps this object's address, so it must outlive the runtime.
    InterruptState interrupt{&clock, clock.monotonic() + limits.deadline};

    JSRuntime* runtime = JS_NewRuntime();
    if (runtime == nullptr) {
        return failure(QStringLiteral("script engine unavailable"));
    }
    JS_SetMemoryLimit(runtime, limits.memoryBytes);
    JS_SetInterruptHandler(runtime, &interruptWhenLate, &interrupt);
    JSContext* context = JS_NewContext(runtime);
    if (context == nullptr) {
        JS_FreeRuntime(runtime);
        return failure(QStringLiteral("script engine unavailable"));
    }
    ScriptOutcome outcome;
    {
        // The inner scope frees the result before its context goes.
        OwnedJsValue result(context, JS_Eval(context, program.data(), program.size(), PROGRAM_NAME, JS_EVAL_TYPE_GLOBAL));
        outcome = JS_IsException(result.get()) ? failure(pendingErrorText(context)) : readResult(context, result.get());
    }
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
    return outcome;
}

QCoro::Task<ScriptOutcome> evaluateOverrideScript(QString script, Json config, Clock& clock, ScriptLimits limits) {
    ensureProxyProviders(config);
    // Only the clock's address is captured, so the clock must outlive the task.
    auto work = [source = script.toStdString(), config = std::move(config), clock = &clock, limits] {
        return evaluateOverrideScriptNow(source, config, *clock, limits);
    };
    co_return co_await runOnWorker(std::move(work));
}
