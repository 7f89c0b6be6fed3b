#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/log_sink.h"
#include "enum/view_enums.h"

class GlobalState;
class ProviderContainer;

// The named options of SafeRunner::safeRun.
struct SafeRunOptions {
    bool silence = true;  // a notice; false shows a modal message
    std::optional<QString> title;
    std::function<void()> onStart;
    std::function<void()> onEnd;
};

// The runs of a void action the profile operations ask for; SafeRunner is the one
// implementation. Neither fails: a failure is logged and shown.
class ActionRuns {
public:
    using VoidAction = std::function<QCoro::Task<void>()>;
    // loadingRun under `tag`, a failure shown in a modal message titled `title`.
    virtual QCoro::Task<void> runLoading(VoidAction action, LoadingTag tag, QString title) = 0;
    // safeRun with its defaults: a failure is shown as a notice.
    virtual QCoro::Task<void> runSafely(VoidAction action) = 0;

protected:
    ~ActionRuns() = default;
};

// Runs an action for the controller so that its failure never reaches the caller: the failure
// is logged at warning as `title ===> error, trace` ("null" without a title; C++ failures carry
// no trace, so that part stays empty) and shown, as a notice or as a modal message titled
// `title` (the catalogue's "tip" without one), and the answer is none (false for an action
// without a value). The loading form raises a page's loading flag while the action runs and
// keeps it on for at least a second, so a quick run does not flicker.
//
// On the event loop; lives as long as the controller.
class SafeRunner final : public ActionRuns {
public:
    // The least time a loading flag stays on.
    static constexpr Micros LOADING_MINIMUM = std::chrono::seconds{1};

    // The answer of a run: the value, or none after a failure; for an action without a value,
    // whether it succeeded.
    template <typename T>
    using Answer = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    template <typename T>
    using Action = std::function<QCoro::Task<T>()>;

    SafeRunner(GlobalState& global, ProviderContainer& state, Clock& clock, LogSink& log);
    SafeRunner(const SafeRunner&) = delete;
    SafeRunner& operator=(const SafeRunner&) = delete;

    template <typename T>
    QCoro::Task<Answer<T>> safeRun(Action<T> action, SafeRunOptions options = {});

    // safeRun with the tag's loading flag raised by onStart and lowered by onEnd; no flag
    // without a tag. Shows a modal message unless `silence`.
    template <typename T>
    QCoro::Task<Answer<T>> loadingRun(Action<T> action, std::optional<LoadingTag> tag, bool silence = false,
                                      std::optional<QString> title = std::nullopt) {
        SafeRunOptions options;
        options.silence = silence;
        options.title = std::move(title);
        if (tag) {
            options.onStart = [this, tag = *tag] { startLoading(tag); };
            options.onEnd = [this, tag = *tag] { stopLoading(tag); };
        }
        return safeRun<T>(std::move(action), std::move(options));
    }

    QCoro::Task<void> runLoading(VoidAction action, LoadingTag tag, QString title) override;
    QCoro::Task<void> runSafely(VoidAction action) override;

    // Raises the flag; overlapping runs of one tag share it until the last one ends.
    void startLoading(LoadingTag tag);
    // Lowers the flag once no run holds it and it has been on for LOADING_MINIMUM.
    void stopLoading(LoadingTag tag);

    // Logs and shows a failure as safeRun does.
    void reportFailure(const std::optional<QString>& title, bool silence, std::exception_ptr error);

private:
    struct LoadingHold {
        int runs = 0;
        MonoTime since;
        std::unique_ptr<Timer> release;
    };

    GlobalState& _global;
    ProviderContainer& _state;
    Clock& _clock;
    LogSink& _log;
    std::map<LoadingTag, LoadingHold> _loading;
};

template <typename T>
QCoro::Task<SafeRunner::Answer<T>> SafeRunner::safeRun(Action<T> action, SafeRunOptions options) {
    std::exception_ptr failure;
    try {
        if (options.onStart) {
            options.onStart();
        }
        if constexpr (std::is_void_v<T>) {
            co_await action();
        } else {
            Answer<T> value = co_await action();
            if (options.onEnd) {
                options.onEnd();
            }
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reportFailure(options.title, options.silence, failure);
    }
    if (options.onEnd) {
        options.onEnd();
    }
    if constexpr (std::is_void_v<T>) {
        co_return !failure;
    } else {
        co_return std::nullopt;
    }
}
