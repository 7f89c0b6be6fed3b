// The gateway's "win_connect_speedup" block and the speed-up's stored memories, read as outside
// input. Any JSON value read as the block gives nothing or a configuration within every clamp,
// and the text the speed-up stores for it reads back to the same configuration. Any text read
// as the stored history or last good nodes loads (or leaves them empty) within their bounds.
#include <QtCore/QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json_parse.h"
#include "connect/connect_speed_history.h"
#include "connect/win_connect_speedup.h"
#include "fuzz_support.h"

namespace {

bool withinEscalation(const QList<int>& steps, int lower, int upper) {
    return !steps.isEmpty() && steps.size() <= 4 && steps.last() == upper &&
           std::is_sorted(steps.begin(), steps.end()) && steps.first() >= lower;
}

void checkClamped(const WinConnectSpeedupConfig& c, const std::string& input) {
    const auto in = [](int value, int lower, int upper) { return value >= lower && value <= upper; };
    FUZZ_CHECK(in(c.rollout, 0, 100) && in(c.hedge, 0, 3) && in(c.hedgeDelayMs, 0, 5000) && in(c.hedgeBudgetS, 4, 20) &&
                   in(c.rounds, 1, 3) && in(c.adaptiveX10, 10, 50) && in(c.screenK, 0, 8) && in(c.switchCap, 4, 12) &&
                   in(c.attemptBudgetS, 15, 90) && in(c.pickRace, 1, 4) && in(c.screenConcurrency, 6, 32) &&
                   in(c.vipBudgetMs, 2000, 12000) && in(c.subStaleH, 0, 168),
               fuzz::shown(input));
    FUZZ_CHECK(c.cdnMarkers.size() <= 8, fuzz::shown(input));
    for (const QString& marker : c.cdnMarkers) {
        FUZZ_CHECK(!marker.isEmpty() && marker.toUcs4().size() <= 16 && marker == marker.trimmed().toUpper(),
                   fuzz::shown(input));
    }
    FUZZ_CHECK(c.retryS.size() <= 6 && std::is_sorted(c.retryS.begin(), c.retryS.end()), fuzz::shown(input));
    for (int delay : c.retryS) {
        FUZZ_CHECK(in(delay, 1, 600), fuzz::shown(input));
    }
    FUZZ_CHECK(withinEscalation(c.probeTargetMs, 2000, 20000), fuzz::shown(input));
    FUZZ_CHECK(withinEscalation(c.screenMs, 1000, 6000), fuzz::shown(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::textOf(data, size));

    // The input as the block.
    const Json block = parseJson(input);
    if (!block.is_discarded()) {
        const auto config = WinConnectSpeedupConfig::tryParse(block);
        if (config) {
            checkClamped(*config, input);
        }
        // What the next start primes from.
        const QString stored = winConnectSpeedupStoredBlock(&block);
        const auto primed = WinConnectSpeedupConfig::tryParse(Json(stored.toStdString()));
        FUZZ_CHECK(primed == config, fuzz::shown(input));
    }

    // The input as the stored texts.
    const QString text = QString::fromStdString(input);
    const auto history = ConnectSpeedHistory::decode(text);
    FUZZ_CHECK(history.samplesByNetwork().size() <= 4, fuzz::shown(input));
    for (const auto& [type, samples] : history.samplesByNetwork()) {
        FUZZ_CHECK(speedupNetworkType(type) == type && samples.size() <= ConnectSpeedHistory::MAX_SAMPLES, fuzz::shown(input));
        for (int ms : samples) {
            FUZZ_CHECK(ms >= 1 && ms <= ConnectSpeedHistory::MAX_MS, fuzz::shown(input));
        }
    }
    FUZZ_CHECK(ConnectSpeedHistory::decode(history.encode()).encode() == history.encode(), fuzz::shown(input));
    const auto nodes = LastGoodNodes::decode(text);
    FUZZ_CHECK(nodes.nodeByNetwork().size() <= static_cast<std::size_t>(LastGoodNodes::MAX_KEYS), fuzz::shown(input));
    FUZZ_CHECK(LastGoodNodes::decode(nodes.encode()).nodeByNetwork() == nodes.nodeByNetwork(), fuzz::shown(input));
    return 0;
}
