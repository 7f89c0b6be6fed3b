#include "gateway/region_access.h"

#include "common/secure_random.h"

namespace {

// 18 bytes make 24 base64url characters without padding.
constexpr int REGION_EPOCH_BYTES = 18;

}  // namespace

std::optional<RegionAccessDecision> RegionAccessDecision::tryParse(const Json& /*data*/) { return std::nullopt; }

QCoro::Task<void> RegionAccessStore::save(QString epoch, RegionAccessDecision decision) {
    _last = std::pair(std::move(epoch), std::move(decision));
    co_return;
}

QCoro::Task<std::optional<RegionAccessDecision>> RegionAccessStore::load(QString epoch) {
    if (_last && _last->first == epoch) {
        co_return _last->second;
    }
    co_return std::nullopt;
}

RegionSignalCollector::RegionSignalCollector(SecureRandom& random) : _random(random) { rotateNetworkEpoch(); }

QString RegionSignalCollector::rotateNetworkEpoch() {
    _networkEpoch = QString::fromLatin1(
        _random.bytes(REGION_EPOCH_BYTES).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return _networkEpoch;
}
