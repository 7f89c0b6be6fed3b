// One throttled update of the requests and the log page with 1,000 records: the page's filter
// with two keywords and a query, then the texts of every shown row; against copying the same
// 1,000 records into a vector.
#include <stdexcept>
#include <vector>

#include "common/clock.h"
#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "models/log.h"
#include "models/tracker_info.h"
#include "pages/connections/tracker_info_texts.h"
#include "support/bench_main.h"
#include "theme/color.h"

namespace {

// Keep this a multiple of four: log levels cycle with i % 4 and checkLists expects exactly RECORDS
// / 4 matches. With 1002 records, levels 0 and 1 would get 251 logs each while the check asks for
// 250.
constexpr int RECORDS = 1000;
// A fixed moment, used for the records' start times and for the clock in updateRequests, so ages
// run from 0 to 999 seconds in every run and the texts do not vary with the date.
const WallTime NOW{std::chrono::seconds{1797152700}};

const std::vector<TrackerInfo>& requests() {
    // Built on the first call and shared afterwards. checkLists makes that call before any timing,
    // so no benchmark pays for the construction.
    static const std::vector<TrackerInfo> built = [] {
        std::vector<TrackerInfo> out;
        for (int i = 0; i < RECORDS; ++i) {
            TrackerInfo info;
            info.id = QString::number(i);
            info.upload = 1536LL * i;
            info.download = 2048LL * i;
            info.start = NOW - std::chrono::seconds{i};
            // Network and chain follow different cycles, so the filter meets every combination. Of
            // the 500 even records, 167 are multiples of six and use udp, which leaves 333 that
            // are both tcp and "HK 01".
            info.metadata.network = i % 3 == 0 ? QStringLiteral("udp") : QStringLiteral("tcp");
            info.metadata.host = QStringLiteral("host%1.example.com").arg(i);
            // Carries into the third octet past 255: record 999 gets 10.0.3.231.
            info.metadata.destinationIP = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
            info.metadata.destinationPort = QStringLiteral("443");
            info.metadata.process = QStringLiteral("app.exe");
            info.metadata.uid = 1000;
            info.chains = {QStringLiteral("Proxy"), i % 2 == 0 ? QStringLiteral("HK 01") : QStringLiteral("JP 02")};
            out.push_back(std::move(info));
        }
        return out;
    }();
    return built;
}

const std::vector<Log>& logs() {
    static const std::vector<Log> built = [] {
        std::vector<Log> out;
        for (int i = 0; i < RECORDS; ++i) {
            // The cast relies on LogLevel having values 0 to 3, with info among them; each gets
            // 250 records.
            out.push_back(Log{static_cast<LogLevel>(i % 4), QStringLiteral("[APP] line %1 of the session").arg(i),
                              QStringLiteral("2026-12-13 09:05:00")});
        }
        return out;
    }();
    return built;
}

void copyRequests(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<TrackerInfo> copy(requests().begin(), requests().end());
        benchmark::DoNotOptimize(copy.data());
    }
}

void updateRequests(benchmark::State& state) {
    ManualClock clock(NOW);
    AppLocalizations texts;
    TrackerInfosState view;
    view.keywords = {QStringLiteral("Proxy"), QStringLiteral("HK 01")};
    view.query = QStringLiteral("tcp");
    for (auto _ : state) {
        // The records are assigned anew in each pass, so the timed work includes a copy like the
        // baseline's, and the ratio shows what filtering and texts add to it.
        view.trackerInfos = requests();
        qsizetype length = 0;
        for (const TrackerInfo& info : TrackerInfosStateExt::list(view)) {
            // Summing the lengths makes each text count towards a result that is kept, so the
            // compiler cannot drop the work.
            length += TrackerInfoExt::desc(info).size() + tracker_info_texts::sourceText(info, clock, texts).size();
        }
        benchmark::DoNotOptimize(length);
    }
}

void copyLogs(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Log> copy(logs().begin(), logs().end());
        benchmark::DoNotOptimize(copy.data());
    }
}

void updateLogs(benchmark::State& state) {
    LogsState view;
    view.keywords = {QStringLiteral("info"), QStringLiteral("info")};
    view.query = QStringLiteral("line");
    for (auto _ : state) {
        view.logs = logs();
        qsizetype length = 0;
        for (const Log& log : LogsStateExt::list(view)) {
            // The colour adds 1 or 0 only so that its lookup is used as well.
            length += log.payload.size() + enumNameText(log.logLevel).size() + (LogLevelExt::color(log.logLevel) ? 1 : 0);
        }
        benchmark::DoNotOptimize(length);
    }
}

// None of these four asks for real time, so their ratios compare CPU time.
BENCHMARK(copyRequests)->Name("requests_update/baseline");
BENCHMARK(updateRequests)->Name("requests_update/filter_and_texts");
BENCHMARK(copyLogs)->Name("logs_update/baseline");
BENCHMARK(updateLogs)->Name("logs_update/filter_and_texts");

// Half the requests go through "HK 01" over tcp or udp; a quarter of the logs are info.
void checkLists() {
    // Keywords and queries repeat those of updateRequests and updateLogs; change them together, or
    // the check no longer covers what is timed.
    TrackerInfosState view;
    view.trackerInfos = requests();
    view.keywords = {QStringLiteral("Proxy"), QStringLiteral("HK 01")};
    view.query = QStringLiteral("tcp");
    LogsState logView;
    logView.logs = logs();
    logView.keywords = {QStringLiteral("info"), QStringLiteral("info")};
    logView.query = QStringLiteral("line");
    // Requests need only one match, while the log count must be exact.
    if (TrackerInfosStateExt::list(view).empty() || LogsStateExt::list(logView).size() != RECORDS / 4) {
        throw std::runtime_error("the filters kept the wrong records");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkLists())
