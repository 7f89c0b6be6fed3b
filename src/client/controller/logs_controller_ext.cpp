/*
 * Adds entries to the log cell and exports them by copying the list, encoding the copy, writing it
 * to a temporary file and offering that file through the picker. Since the export works on its own
 * copy, addLog may go on changing the cell while the export is suspended.
 */
#include "controller/logs_controller_ext.h"

#include <stdexcept>
#include <vector>

#include "storage/app_path.h"
#include "common/file_ext.h"
#include "controller/shell_services.h"
#include "config/encode_tasks.h"
#include "common/utils_ext.h"
#include "providers/app_cells.h"

namespace {

}  // namespace

LogsControllerExt::LogsControllerExt(ProviderContainer& state, AppPath& paths, PickerService& picker, Clock& clock)
    : _state(state), _paths(paths), _picker(picker), _clock(clock) {}

// A suspended export holds its own pointer to this flag and can still read it after the object is
// gone.
LogsControllerExt::~LogsControllerExt() { *_alive = false; }

void LogsControllerExt::addLog(const Log& entry) { _state.notifier(logsProvider).appendInPlace(entry); }

QCoro::Task<bool> LogsControllerExt::exportLogs() {
    const QList<Log> entries = _state.read(logsProvider)->list();
    const auto alive = _alive;
    auto encoding = encodeLogsTask(std::vector<Log>(entries.begin(), entries.end()));
    const QString text = co_await std::move(encoding);
    // Must stay ahead of the lines below, which use members of this object.
    if (!*alive) {
        co_return false;
    }
    const QString path = _paths.tempFilePath();
    FileExt::createExclusive(path).orThrow<std::runtime_error>();
    FileExt::safeWriteAsString(path, text).orThrow<std::runtime_error>();
    const Result<QString> chosen = co_await _picker.saveFileWithPath(UtilsExt::logFile(_clock), path);
    // Cancelling is not an error: it comes back as a success without data and gives false.
    if (!chosen.isSuccess()) {
        throw std::runtime_error(chosen.message.toStdString());
    }
    co_return chosen.data.has_value();
}
