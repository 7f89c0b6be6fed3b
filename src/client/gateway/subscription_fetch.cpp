// The signed-in user's subscription: "/subscribe", its region waits, cache and self-heal
// fallbacks, the unsealing and the receipts it leaves.
#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>

#include <algorithm>

#include "common/async/run_on_worker.h"
#include "common/clock.h"
#include "common/qt_text.h"
#include "common/record.h"
#include "gateway/endpoint.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_crypto.h"
#include "gateway/gateway_healing.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"

namespace {

using namespace std::chrono_literals;

// A refusal with this code is raised as an error of its own and is not answered from the cached
// copy, unlike other failed answers.
constexpr qint64 SUB_CODE_UNAVAILABLE = 4004;
constexpr int SUB_CODE_REGION_UNAVAILABLE = 45101;
// The back end sends this code while a region authorization is outstanding. Failures raised here
// carry it too, among them a fetch cancelled by a session or region change.
constexpr int SUB_CODE_REGION_PENDING = 45102;
constexpr auto SUB_PENDING = "region_authorization_pending";
constexpr auto SUB_UPDATE_REQUIRED = "region_client_update_required";
constexpr auto SUB_CANCELLED = "region_request_cancelled";
constexpr auto SUB_REGION_UNAVAILABLE = "region_unavailable";
// A pending authorization is waited out at most this often, each wait within these bounds; the
// back end's hint is taken only within its own range.
constexpr int SUB_MAX_WAITS = 5;
constexpr qint64 SUB_WAIT_MIN_S = 1;
constexpr qint64 SUB_WAIT_MAX_S = 15;
constexpr qint64 SUB_RETRY_HINT_MIN_S = 1;
constexpr qint64 SUB_RETRY_HINT_MAX_S = 10;
// Subscriptions change server state (receipts, quotas): not raced.
constexpr int SUB_SINGLE_PAIR = 1;
// What this client can take, in the order the back end expects.
constexpr const char* SUB_CAPABILITIES[] = {"subscription-refresh-v1", "identity-v2",   "network-observation-v1",
                                            "region-node-pass-v1",     "node-tier-v1", "subscription-gzip-v1"};
constexpr auto SUB_SCOPE_PREFIX = "vemra:";

// A reply member read as text: a text as it is, null or missing as empty, anything else in its
// JSON form.
QString subMemberText(const Json& data, const char* key) {
    const auto found = data.find(key);
    return found == data.end() || found->is_null() ? QString() : endpoint_json::anyText(*found);
}

// "compression": absent (missing or null) is none; anything else is read as text, so that
// another kind is refused as no known compression.
std::optional<QString> subCompression(const Json& data) {
    const auto found = data.find("compression");
    if (found == data.end() || found->is_null()) {
        return std::nullopt;
    }
    return endpoint_json::anyText(*found);
}

// The "retry_after_s" hint when it is an integer the back end may ask for.
std::optional<qint64> subRetryHint(const Json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto found = data.find("retry_after_s");
    if (found == data.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const qint64 seconds = found->get<qint64>();
    // Both ends are allowed: 1 and 10 are taken, 0 and 11 are not. Without a hint the request loop
    // stops waiting instead of picking a delay of its own.
    if (seconds < SUB_RETRY_HINT_MIN_S || seconds > SUB_RETRY_HINT_MAX_S) {
        return std::nullopt;
    }
    return seconds;
}

// The last fetched copy, marked as answering for a failed request.
GatewaySubscription fallbackCopy(GatewaySubscription copy) {
    copy.fromFallback = true;
    return copy;
}

GatewayRegionSubscriptionUnavailable regionFailure(const char* message, int code) {
    return GatewayRegionSubscriptionUnavailable(utf8Text(message), code);
}

// Whether a fetch's still-current check passes: one begun for another session or region ends
// cancelled, so nobody waits for it.
bool stillCurrent(const std::function<void()>& ensureCurrent) {
    try {
        ensureCurrent();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<QString> subscribeUnavailableReason(const Json& data) {
    // The anchors make the whole text match: a lower-case letter, then up to 31 lower-case
    // letters, digits or underscores, so 32 characters at most. "plan_ended" passes, while "Plan
    // ended" gives no reason at all rather than a trimmed one.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]{0,31}")));
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto found = data.find("reason");
    if (found == data.end() || !found->is_string()) {
        return std::nullopt;
    }
    const QString reason = QString::fromStdString(found->get<std::string>());
    if (!pattern.match(reason).hasMatch()) {
        return std::nullopt;
    }
    return reason;
}

// Dropping the copy takes the fallback away as well: until another fetch succeeds, a failed
// request has nothing to answer with.
void GatewayClient::invalidateSubscriptionCache() { _subscriptionCache.reset(); }

// Receipts are left for non-zero codes as soon as the reply is in, but for code 0 only once the
// subscription has been unsealed. The time is the local clock shifted by _clockOffsetMs. The
// receipt is stored before the signal goes out, so a directly connected slot already finds it as
// the last one.
void GatewayClient::_recordSubscribeReceipt(qint64 code, std::optional<QString> userinfo, std::optional<QString> reason) {
    ++_subscribeReceiptCount;
    const GatewaySubscribeReceipt receipt{_session.uid(), code, std::move(userinfo), _clock.nowMs() + _clockOffsetMs, std::move(reason)};
    _lastSubscribeReceipt = receipt;
    try {
        emit _events.subscribeReceipt(receipt);
    } catch (...) {
        // A slot's trouble is not the caller's.
    }
}

// Takes a snapshot of the session, the pass vault's generation and the region generation, and
// returns a check that throws once one of them has moved on. The fetch runs it around its awaits,
// so that an answer asked for under the old state is neither stored nor returned.
std::function<void()> GatewayClient::_captureSubscriptionFetch() const {
    const std::weak_ptr<int> alive = _alive;
    const std::function<bool()> sameSession = captureSubscriptionRefreshSession();
    const qint64 passGeneration = _passVault.generation();
    const qint64 regionGeneration = _regionGeneration;
    const GatewayClient* self = this;
    return [alive, sameSession, passGeneration, regionGeneration, self] {
        // This must come first: self is a plain pointer, and only a live client may be read
        // through it.
        throwIfCancelled(alive);
        if (!sameSession() || self->_passVault.generation() != passGeneration ||
            self->_regionGeneration != regionGeneration) {
            throw regionFailure(SUB_CANCELLED, SUB_CODE_REGION_PENDING);
        }
    };
}

// The session check stands in front because the inner fetch dereferences the session's key without
// testing it.
QCoro::Task<GatewaySubscription> GatewayClient::fetchSubscription(bool force, qint64 minimumRevision,
                                                                  std::shared_ptr<SubscriptionFunnelSteps> funnel) {
    if (!hasSession()) {
        throw GatewayError(QStringLiteral("not logged in"));
    }
    auto fetching = _fetchSubscription(force, minimumRevision, std::move(funnel));
    co_return co_await std::move(fetching);
}

// An unforced call without a minimum revision is served from the fresh cache or by a fetch already
// under way. Otherwise one request goes out, with one more after a successful endpoint self-heal.
// A usable reply is unsealed on a worker, then told as a receipt and cached. Where no usable
// answer came, the last copy may stand in, but never for a region refusal, code 4004, a revision
// below the minimum or a failed unsealing.
QCoro::Task<GatewaySubscription> GatewayClient::_fetchSubscription(bool force, qint64 minimumRevision,
                                                                   std::shared_ptr<SubscriptionFunnelSteps> funnel) {
    const std::weak_ptr<int> alive = _alive;
    const std::function<void()> ensureCurrent = _captureSubscriptionFetch();
    const qint64 uid = _session.uid();
    // The key is copied up front, so the reply is opened with the key of the session that asked
    // for it, whatever happens to the session during the awaits.
    const QByteArray subscriptionKey = *_session.aesKey();

    // Only this account's copy serves it, fresh or as the fallback.
    if (_subscriptionCache && _subscriptionCache->uid != uid) {
        invalidateSubscriptionCache();
    }
    // A forced call skips both the fresh copy and the shared fetch, and so does one with a minimum
    // revision, since the copy is stored without its revision. Force does not rule out the
    // fallback further down.
    if (!force && minimumRevision == 0) {
        std::optional<GatewaySubscription> cached = _freshSubscriptionCache(uid);
        // A fetch for this account already on its way brings what the cache would: the boot's
        // callers ask within moments of each other, and each subscribe leaves a receipt.
        if (!cached && _subscriptionFetch && _subscriptionFetch->uid == uid && stillCurrent(_subscriptionFetch->ensureCurrent)) {
            // Held as a local because _subscriptionFetch may be cleared or replaced during the
            // wait. It tells only that the other fetch ended, not how: the result is read from the
            // cache afterwards, and if that fetch failed, this call goes on to send its own
            // request.
            const SharedResult<void> ended = _subscriptionFetch->ended;
            co_await ended.ready();
            // The same order holds after the awaits below: first whether the client still exists,
            // then anything that reads its members.
            throwIfCancelled(alive);
            ensureCurrent();
            cached = _freshSubscriptionCache(uid);
        }
        if (cached) {
            if (funnel) {
                funnel->fetchOk(0, QStringLiteral("ttl_cache"));
                funnel->decryptSkipped();
            }
            co_return *std::move(cached);
        }
    }
    // Forced fetches are registered too, so a later unforced caller can join them. A newer fetch
    // simply takes over the slot.
    const auto inFlight = std::make_shared<SubscriptionFetchInFlight>(SubscriptionFetchInFlight{uid, ensureCurrent, {}});
    _subscriptionFetch = inFlight;
    // Waiters resume on a later turn of the loop, after this fetch has stored what it brought.
    const auto release = qScopeGuard([this, alive, inFlight] {
        if (!alive.expired() && _subscriptionFetch == inFlight) {
            _subscriptionFetch.reset();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ended = inFlight->ended]() mutable { ended.complete(); }, Qt::QueuedConnection);
    });

    const MonoTime started = _clock.monotonic();
    // Counted from before the first request, so the times reported include region waits and the
    // self-heal.
    const auto elapsedMs = [this, started] {
        return std::chrono::duration_cast<Millis>(_clock.monotonic() - started).count();
    };

    // Built once: every request of this fetch sends the same context and network fields.
    const QString context = schedulerContext();
    auto observing = _observeNetworkType();
    const QString networkType = co_await std::move(observing);
    throwIfCancelled(alive);
    Json capabilities = Json::array();
    for (const char* capability : SUB_CAPABILITIES) {
        capabilities.push_back(capability);
    }
    Json body{{"minimum_subscription_revision", minimumRevision},
              {"capabilities", std::move(capabilities)},
              {"scheduler_context", context.toStdString()},
              {"network_type", networkType.toStdString()}};
    const Json observation = _scheduler.networkObservationRequestFields();
    if (observation.is_object()) {
        for (const auto& [key, value] : observation.items()) {
            // An observation field with the name of one set above replaces it.
            body[key] = value;
        }
    }

    // The outcome is kept in one of these three and acted on after the try block, because a
    // coroutine may not await inside a catch handler, and the self-heal has to be awaited.
    std::optional<GwResult> answer;
    std::exception_ptr firstFailure;
    std::exception_ptr regionRefusal;
    try {
        auto requesting = _requestRegionSubscription(body, ensureCurrent);
        answer = co_await std::move(requesting);
    } catch (const GatewayRegionSubscriptionUnavailable&) {
        regionRefusal = std::current_exception();
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // Always throws. The refusal is rethrown once inside only to read its code for the funnel.
    // Region refusals therefore end the fetch here, with neither self-heal nor cached copy; a
    // cancellation raised by the current check takes this path as well.
    const auto refuseForRegion = [&](const std::exception_ptr& refusal) {
        if (funnel) {
            try {
                std::rethrow_exception(refusal);
            } catch (const GatewayRegionSubscriptionUnavailable& e) {
                funnel->fetchFail(refusal, e.code(), elapsedMs());
            }
        }
        std::rethrow_exception(refusal);
    };
    if (regionRefusal) {
        refuseForRegion(regionRefusal);
    }

    if (firstFailure) {
        // The catch-all above also catches the cancellation of a destroyed client; this check ends
        // the fetch before _healing is touched.
        throwIfCancelled(alive);
        ensureCurrent();
        auto healing = _healing->_healEndpointsAfterSubscriptionFailure();
        const bool healed = co_await std::move(healing);
        throwIfCancelled(alive);
        if (healed) {
            // The self-heal may take a while, so the session and region are checked again before
            // the second and last attempt.
            ensureCurrent();
            try {
                auto retrying = _requestRegionSubscription(body, ensureCurrent);
                answer = co_await std::move(retrying);
                _log(QStringLiteral("subscribe recovered after endpoint self-heal"));
            } catch (const GatewayRegionSubscriptionUnavailable&) {
                regionRefusal = std::current_exception();
            } catch (...) {
                // Counts as no answer: the first failure is the one told.
            }
            if (regionRefusal) {
                refuseForRegion(regionRefusal);
            }
        }
        if (!answer) {
            throwIfCancelled(alive);
            ensureCurrent();
            // Looked up only now, because a pending reply during the requests may have dropped the
            // copy.
            const bool cached = _subscriptionCache && _subscriptionCache->uid == uid;
            _log(QStringLiteral("subscribe fetch transport failed") + (cached ? QStringLiteral(" (fallback to cache)") : QString()) +
                 QStringLiteral(": ") + gwFailureText(firstFailure));
            if (funnel) {
                funnel->fetchFail(firstFailure, std::nullopt, elapsedMs(), cached);
            }
            // A caller that needs a certain revision gets the error, as nothing shows that the old
            // copy is new enough.
            if (!cached || minimumRevision != 0) {
                std::rethrow_exception(firstFailure);
            }
            if (funnel) {
                funnel->decryptSkipped(QStringLiteral("stale_cache"));
            }
            // The copy's age does not matter here: one too old to count as fresh still answers.
            // Only the returned copy is marked, not the cached one.
            co_return fallbackCopy(_subscriptionCache->result);
        }
    }

    // Checked before the receipt, which takes its uid from the session as it is now and would
    // otherwise be put down to another account.
    ensureCurrent();
    // Moved, not copied: the reply holds the whole sealed subscription.
    GwResult reply = *std::move(answer);
    if (reply.code != 0) {
        _recordSubscribeReceipt(reply.code, std::nullopt,
                                reply.code == SUB_CODE_UNAVAILABLE ? subscribeUnavailableReason(reply.data) : std::nullopt);
    }
    if (reply.code == SUB_CODE_UNAVAILABLE) {
        if (funnel) {
            funnel->fetchFail({}, reply.code, elapsedMs());
        }
        throw GatewaySubscriptionUnavailable(reply.message.isEmpty() ? QStringLiteral("subscription unavailable")
                                                                     : reply.message);
    }

    // A reply with code 0 whose data is not an object is not usable. It leaves no receipt and goes
    // on to the fallback at the end.
    if (reply.code == 0 && reply.data.is_object()) {
        if (funnel) {
            funnel->fetchOk(elapsedMs());
        }
        // Tested before unsealing, so a reply that is too old costs no worker time and leaves no
        // receipt or cache entry. With a minimum of 7, revision 6 or a missing one is refused and
        // 7 is accepted.
        if (minimumRevision >= 1) {
            const Json revision = reply.data.value("subscription_revision", Json());
            if (!revision.is_number_integer() || revision.get<qint64>() < minimumRevision) {
                _log(QStringLiteral("subscribe revision below minimum ") + QString::number(minimumRevision));
                throw GatewayError(QStringLiteral("subscription revision not available"));
            }
        }
        const MonoTime unsealStarted = _clock.monotonic();
        const auto unsealMs = [this, unsealStarted] {
            return std::chrono::duration_cast<Millis>(_clock.monotonic() - unsealStarted).count();
        };
        std::optional<QString> yaml;
        std::exception_ptr unsealFailure;
        try {
            // The cipher text is the whole subscription: even its conversion to text is done
            // on the worker.
            Json sealed;
            if (const auto found = reply.data.find("ct"); found != reply.data.end()) {
                sealed = std::move(*found);
            }
            // The work owns all it reads: the key is a copy and the cipher text is moved in. The
            // worker thus never reaches into the client or the reply, both of which may be gone
            // before it ends.
            auto work = [aad = subMemberText(reply.data, "aad"), key = subscriptionKey, sealed = std::move(sealed),
                         nonce = subMemberText(reply.data, "iv"), tag = subMemberText(reply.data, "tag"),
                         compression = subCompression(reply.data)] {
                const QString cipherText = sealed.is_null() ? QString() : endpoint_json::anyText(sealed);
                return GatewayCrypto::openSubscriptionNow(aad, key, cipherText, nonce, tag, compression);
            };
            auto opening = runOnWorker(std::move(work));
            yaml = co_await std::move(opening);
        } catch (...) {
            unsealFailure = std::current_exception();
        }
        throwIfCancelled(alive);
        // A subscription that can't be opened is an error even when a cached copy exists, and no
        // receipt is left for it.
        if (unsealFailure) {
            _log(QStringLiteral("subscribe decrypt failed: ") + gwFailureText(unsealFailure));
            if (funnel) {
                funnel->decryptFail(unsealMs());
            }
            std::rethrow_exception(unsealFailure);
        }
        if (funnel) {
            funnel->decryptOk(unsealMs());
        }
        // The session or region may have changed during the unsealing. Throwing here keeps the
        // tiers, the receipt and the cache from taking a result that belongs to the old state.
        ensureCurrent();
        if (_neighbours.acceptNodeTiers) {
            try {
                // The scope keeps accounts apart: uid 42 gives "vemra:42". The reply is passed
                // without its cipher text, which was moved out above.
                _neighbours.acceptNodeTiers(QString::fromLatin1(SUB_SCOPE_PREFIX) + QString::number(uid), reply.data);
            } catch (...) {
                // The tiers wait for the next fetch; the subscription stands.
            }
        }
        // A missing or null userinfo stays no value, whereas an empty text is kept as a text.
        const Json userinfoValue = reply.data.value("userinfo", Json());
        const std::optional<QString> userinfo =
            userinfoValue.is_null() ? std::nullopt : std::optional<QString>(subMemberText(reply.data, "userinfo"));
        _recordSubscribeReceipt(0, userinfo);
        GatewaySubscription result{userinfo, *std::move(yaml)};
        // This store is what waiting callers read when they resume, and what later failures fall
        // back to.
        _subscriptionCache = SubscriptionCache{result, _clock.nowMs(), uid};
        co_return result;
    }

    // Reached by non-zero codes other than 4004 and by code 0 without a data object. The two
    // region codes never get here, as the request loop turns them into exceptions.
    const bool cached = _subscriptionCache && _subscriptionCache->uid == uid;
    _log(QStringLiteral("subscribe fetch failed code=") + QString::number(reply.code) + QStringLiteral(" msg=\"") +
         reply.message + u'"' + (cached ? QStringLiteral(" (fallback to cache)") : QString()));
    if (funnel) {
        funnel->fetchFail({}, reply.code, elapsedMs(), cached);
    }
    if (cached && minimumRevision == 0) {
        if (funnel) {
            funnel->decryptSkipped(QStringLiteral("stale_cache"));
        }
        co_return fallbackCopy(_subscriptionCache->result);
    }
    throw GatewayError(reply.message.isEmpty() ? QStringLiteral("subscribe failed") : reply.message);
}

std::optional<GatewaySubscription> GatewayClient::_freshSubscriptionCache(qint64 uid) const {
    if (!_subscriptionCache || _subscriptionCache->uid != uid) {
        return std::nullopt;
    }
    // The age comes from the wall clock, so it can be negative. A copy exactly
    // SUBSCRIPTION_CACHE_MS old already counts as stale.
    const qint64 age = _clock.nowMs() - _subscriptionCache->storedAtMs;
    // A stamp in the future (the clock went back) is not trusted to be fresh.
    if (age < 0 || age >= SUBSCRIPTION_CACHE_MS) {
        return std::nullopt;
    }
    return _subscriptionCache->result;
}

// Sends the request and waits out a pending authorization, asking again after each wait. It
// returns only replies without a region code; region trouble is thrown as
// GatewayRegionSubscriptionUnavailable. A failure to send keeps its own type only before the first
// wait, and that is what lets the caller try the self-heal.
QCoro::Task<GwResult> GatewayClient::_requestRegionSubscription(Json body, std::function<void()> ensureCurrent) {
    const std::weak_ptr<int> alive = _alive;
    int waits = 0;
    bool waited = false;
    QString lastMessage;
    for (;;) {
        // Checked before each send, as the body was built for the session and region the fetch
        // began with.
        ensureCurrent();
        std::optional<GwResult> reply;
        std::exception_ptr sendFailure;
        try {
            auto calling = call(QStringLiteral("/subscribe"), true, body, QStringLiteral("sub"), SUB_SINGLE_PAIR);
            reply = co_await std::move(calling);
        } catch (...) {
            sendFailure = std::current_exception();
        }
        throwIfCancelled(alive);
        if (sendFailure) {
            ensureCurrent();
            if (!waited) {
                std::rethrow_exception(sendFailure);
            }
            // Once the back end has said pending, a failed send is told as still pending, so the
            // caller neither heals endpoints nor falls back.
            throw regionFailure(SUB_PENDING, SUB_CODE_REGION_PENDING);
        }
        if (reply->code == SUB_CODE_REGION_UNAVAILABLE) {
            throw regionFailure(SUB_REGION_UNAVAILABLE, SUB_CODE_REGION_UNAVAILABLE);
        }
        ensureCurrent();
        if (reply->code != SUB_CODE_REGION_PENDING) {
            // After a wait only code 0 counts as an answer. Any other code, 4004 included, is told
            // as still pending.
            if (waited && reply->code != 0) {
                throw regionFailure(SUB_PENDING, SUB_CODE_REGION_PENDING);
            }
            co_return *std::move(reply);
        }
        // The first pending reply already drops the copy, so it can serve neither as fresh nor as
        // the fallback while the region is unsettled, even if this loop then fails.
        invalidateSubscriptionCache();
        lastMessage = reply->message;
        const std::optional<qint64> hint = subRetryHint(reply->data);
        // Another try needs all three: a wait left, exactly the pending message and a usable hint.
        // With five waits at most six requests are sent.
        if (waits >= SUB_MAX_WAITS || lastMessage != QLatin1String(SUB_PENDING) || !hint) {
            break;
        }
        ++waits;
        // Each wait grows by the hint up to the cap: a hint of 4 gives 4, 8, 12, 15 and 15
        // seconds, the last two cut down from 16 and 20.
        const qint64 seconds = std::clamp(*hint * waits, SUB_WAIT_MIN_S, SUB_WAIT_MAX_S);
        _log(QStringLiteral("subscribe region authorization pending, retry %1/%2 in %3s").arg(waits).arg(SUB_MAX_WAITS).arg(seconds));
        auto waiting = _clock.sleepFor(std::chrono::seconds(seconds));
        co_await std::move(waiting);
        throwIfCancelled(alive);
        waited = true;
    }
    // Only the update-required message is passed on as it is; any other text becomes the pending
    // one. The code is the same for both.
    throw regionFailure(lastMessage == QLatin1String(SUB_UPDATE_REQUIRED) ? SUB_UPDATE_REQUIRED : SUB_PENDING,
                        SUB_CODE_REGION_PENDING);
}
