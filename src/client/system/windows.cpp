/*
 * Finds out how usable the helper service is and installs it elevated when it does not run.
 * checkService joins the service manager's answer with the helper's own ping. registerService
 * builds on it: it starts the install command through runas and then polls checkService until the
 * service runs.
 */
#include "system/windows.h"

#include "common/async/retry.h"
#include "common/clock.h"
#include "system/helper_client.h"
#include "common/log_sink.h"
#include "platform/elevation.h"
#include "platform/service_control.h"

namespace {
constexpr auto SETTLE_AFTER_ELEVATION = std::chrono::milliseconds{300};  // the elevated start needs a moment to begin
constexpr int REGISTER_POLLS = 5;                                          // about 5 s for the service to come up
constexpr auto REGISTER_POLL_DELAY = std::chrono::seconds{1};                // also after the last poll
}  // namespace

Windows::Windows(ServiceControl& services, Elevation& elevation, HelperClient& helper, Clock& clock, LogSink& log)
    : _services(services), _elevation(elevation), _helper(helper), _clock(clock), _log(log) {}

QCoro::Task<WindowsHelperServiceStatus> Windows::checkService() {
    const auto state = co_await _services.query();
    if (state == ServiceState::notInstalled) {
        co_return WindowsHelperServiceStatus::none;
    }
    // The ping is sent only once the manager reports the service running. A service that runs but
    // fails the ping counts as presence, which makes registerService install it again.
    if (state == ServiceState::running && co_await _helper.pingHelper()) {
        co_return WindowsHelperServiceStatus::running;
    }
    co_return WindowsHelperServiceStatus::presence;
}

QCoro::Task<bool> Windows::registerService() {
    const auto status = co_await checkService();
    if (status == WindowsHelperServiceStatus::running) {
        co_return true;
    }
    // The flag is true for a service that is present but unusable, and false when none is
    // installed.
    const auto command = _services.installCommand(status == WindowsHelperServiceStatus::presence);
    const bool accepted = runas(command.program, command.arguments);
    co_await _clock.sleepFor(SETTLE_AFTER_ELEVATION);
    const auto finalStatus = co_await retry(
        _clock, [](WindowsHelperServiceStatus s) { return s != WindowsHelperServiceStatus::running; },
        [this] { return checkService(); }, REGISTER_POLLS, REGISTER_POLL_DELAY);
    // A service that comes up after a refused start still gives false, since both conditions must
    // hold.
    co_return accepted && finalStatus == WindowsHelperServiceStatus::running;
}

bool Windows::runas(const QString& command, const QStringList& arguments) {
    const auto started = _elevation.start(command, arguments);
    // Logged for accepted starts as well as for refused ones.
    _log.warning(QStringLiteral("windows runas: ") + command + u' ' + arguments.join(u' ') + QStringLiteral(" resultCode:") +
                 QString::number(started.code));
    return started.accepted;
}
