// The back end's forced-node directive and its stored state, read as outside input. Any JSON value
// gives no directive or one within every limit that reads back the same, hash and all, from its
// own form; any text read as the stored state loads or is ignored, never thrown, and a loaded
// directive lies within one time to live.
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/json_parse.h"
#include "connect/node_force_storage.h"
#include "fuzz_support.h"

namespace {

class FuzzForceStore final : public NodeForceStore {
public:
    explicit FuzzForceStore(QString text) : _text(std::move(text)) {}
    QCoro::Task<std::optional<QString>> read() override {
        std::optional<QString> copy = _text;
        co_return copy;
    }
    QCoro::Task<void> write(std::optional<QString>) override { co_return; }

private:
    QString _text;
};

// The store answers at once, so the load ends before this returns.
QCoro::Task<void> loadForFuzz(NodeForceState& state, bool& threw, bool& done) {
    try {
        co_await state.load();
    } catch (...) {
        threw = true;
    }
    done = true;
}

void checkDirective(const NodeForceDirective& d, const std::string& input) {
    QSet<QString> distinct(d.nodes().begin(), d.nodes().end());
    FUZZ_CHECK(!d.id().trimmed().isEmpty() && d.id().size() <= NodeForceDirective::MAX_ID_LENGTH, fuzz::shown(input));
    FUZZ_CHECK(!d.nodes().isEmpty() && d.nodes().size() <= NodeForceDirective::MAX_NODES &&
                   distinct.size() == d.nodes().size() && !distinct.contains(QString()),
               fuzz::shown(input));
    FUZZ_CHECK(d.retrySeconds() >= 60 && d.retrySeconds() <= 86400 && d.ttlSeconds() >= 30 && d.ttlSeconds() <= 3600,
               fuzz::shown(input));
    const std::optional<NodeForceDirective> again = NodeForceDirective::tryParse(d.toJson());
    FUZZ_CHECK(again == d && qHash(*again) == qHash(d), fuzz::shown(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::textOf(data, size));

    const Json value = parseJson(input);
    if (!value.is_discarded()) {
        if (auto directive = NodeForceDirective::tryParse(value)) {
            checkDirective(*directive, input);
        }
    }

    ManualClock clock;
    NodeForceState state(clock, std::make_shared<FuzzForceStore>(QString::fromStdString(input)));
    bool threw = false;
    bool done = false;
    loadForFuzz(state, threw, done);
    FUZZ_CHECK(done && !threw, fuzz::shown(input));
    if (auto active = state.active()) {
        checkDirective(*active, input);
        FUZZ_CHECK(*state.expiresAt() <= clock.now() + std::chrono::seconds(active->ttlSeconds()), fuzz::shown(input));
    }
    return 0;
}
