#include "models/core_sections.h"

Tun Tun::safeFormJson(const Json& j) { return record::safeFromJson<Tun>(j); }

Dns Dns::safeDnsFromJson(const Json& j) { return record::safeFromJson<Dns>(j); }

GeoXUrl GeoXUrl::safeFormJson(const Json& j) { return record::safeFromJson<GeoXUrl>(j); }

namespace TunExt {

Tun getRealTun(const Tun& tun, RouteMode /*routeMode*/) {
    Tun real = tun;
    // A stored section may name the adapter otherwise (or as an earlier version did).
    real.device = QString::fromLatin1(TUN_DEVICE_NAME);
    real.autoRoute = true;
    real.routeAddress.clear();
    return real;
}

}  // namespace TunExt
