#include "selection/core_probe_detail.h"

#include "gateway/gw_failure.h"

namespace {

// The code of a failed probe whose core named no error.
constexpr auto PROBE_FAILED = "probe_failed";

}  // namespace

CoreDataProbeDetail coreDataProbeDetailFromRaw(const QString& answer) {
    CoreDataProbeDetail detail = leastCoreDataProbeDetail(answer);
    // The least reading sets a layer only on its two fixed details (silent or garbled core).
    if (detail.result.ok || detail.result.layer != GwLayer::none) {
        return detail;
    }
    const QString error = detail.result.errorCode;
    detail.result.layer = gwLayerFromCore(error, detail.phase, detail.result.bytes);
    detail.result.errorCode = gwErrCodeFromCore(error, QString::fromLatin1(PROBE_FAILED));
    return detail;
}
