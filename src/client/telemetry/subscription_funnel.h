#pragma once

#include "common/enum_names.h"

// What started a subscription fetch, as its funnel reports it.
enum class SubFunnelTrigger { boot, bootRetry, connect, manual, remoteRefresh };
