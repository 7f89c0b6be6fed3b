/*
 * Tries to bring the gateway back through a fixed row of steps handed in as functions, stopping at
 * the first recovery. Budgets nest: the whole flow runs in one, the re-probe and each stage in
 * shorter ones inside it. A step's own time-out therefore only moves the flow on, while the end of
 * the outer budget throws through to the entry point, which answers false. A separate probe tests
 * whether a plain connection can be opened.
 */
#include "gateway/repair_flow.h"

#include <memory>

#include "gateway/http/owned_connection.h"

namespace {

// The internet check's connect time-out.
constexpr Millis INTERNET_CONNECT_LIMIT{3'000};

// One repairStage: false once its step fails or runs out of its 15 s; the end of the whole repair raises.
QCoro::Task<bool> repairStage(Clock& clock, std::function<QCoro::Task<bool>(GwContext)> step, GwContext context) {
    context.ensureActive();
    try {
        auto running = GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(clock, REPAIR_STAGE_LIMIT),
                                                 context, step);
        const bool recovered = co_await std::move(running);
        co_return recovered;
    } catch (...) {
        // Tells the two causes apart: a stage begun at 80 s is cut at 90 s by the outer budget,
        // and this throws instead of answering false.
        context.ensureActive();
        co_return false;
    }
}

QCoro::Task<bool> repairWithin(Clock& clock, RepairSteps steps, GwContext context) {
    try {
        auto reprobing = GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(clock, REPAIR_REPROBE_LIMIT),
                                                   context, steps.cloudflareReprobe);
        co_await std::move(reprobing);
    } catch (...) {
        context.ensureActive();
    }
    auto refreshing = repairStage(clock, steps.refresh, context);
    if (co_await std::move(refreshing)) {
        co_return true;
    }
    if (steps.rescueSourcesConfigured) {
        auto importing = repairStage(clock, steps.rescueImport, context);
        if (co_await std::move(importing)) {
            // A successful import is not yet a recovery; only this second refresh is, and if it
            // fails the manifest is still tried.
            auto again = repairStage(clock, steps.refresh, context);
            if (co_await std::move(again)) {
                co_return true;
            }
        }
    }
    auto seeding = repairStage(clock, steps.manifest, context);
    if (co_await std::move(seeding)) {
        co_return true;
    }
    context.ensureActive();
    // Not a stage: it has no 15 s limit and its exceptions end the repair. The steps before it
    // take at most about 5 + 4 × 15 = 65 s, which leaves it some 25 s of the 90.
    auto falling = steps.fallback(context);
    const bool recovered = co_await std::move(falling);
    context.ensureActive();
    co_return recovered;
}

}  // namespace

QCoro::Task<bool> runRepairFlow(Clock& clock, RepairSteps steps) {
    try {
        // Named first: GCC 12 mishandles a capturing lambda temporary in a coroutine's expression.
        auto repair = [&clock, steps](GwContext context) { return repairWithin(clock, steps, std::move(context)); };
        auto repairing =
            GatewayRequestBudget::run(std::make_shared<GatewayRequestBudget>(clock, REPAIR_LIMIT), GwContext{}, std::move(repair));
        const bool recovered = co_await std::move(repairing);
        co_return recovered;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> probeInternet(Clock& clock, QString address, quint16 port) {
    try {
        // The empty context ties the probe to no budget; the connect limit alone bounds it.
        OwnedConnection connection(clock, GwContext{}, {.connectLimit = INTERNET_CONNECT_LIMIT});
        auto connecting = connection.connect(address, port);
        co_await std::move(connecting);
        connection.close();
        co_return true;
    } catch (...) {
        co_return false;
    }
}
