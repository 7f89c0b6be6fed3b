/*
 * Follows one order's payment by asking for its status again and again, and shows what the latest
 * answer means. The poll timer, the first frame, the main button, a resume and the checkout's
 * address all go through check, which admits one runCheck at a time; runCheck stores the judged
 * state and emits changed, from which the texts are computed anew. A settled order only asks for
 * closing: show, waiting on the dialog's push, then calls close and turns the page's result into
 * its own.
 */
#include "pages/store/payment_page.h"

#include "account/store_results.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "l10n/app_localizations.h"
#include "widgets/embedded_web_model.h"

namespace {

// The order is asked for this often while the payment can still change by itself.
constexpr auto POLL_INTERVAL = std::chrono::seconds(3);
// The page's QML, in the store's module.
constexpr auto PAGE_URL = "qrc:/Vemra/Pages/Store/PaymentPage.qml";

using payment_rules::PaymentBanner;
using payment_rules::PaymentPhase;

}  // namespace

// The state and phase are read from _inputs because the parameter has been moved from by then;
// this relies on _inputs being declared before both of them.
PaymentPageModel::PaymentPageModel(Services services, PaymentPageInputs inputs, QObject* parent)
    : QObject(parent),
      _s(std::move(services)),
      _inputs(std::move(inputs)),
      _paymentState(_inputs.paymentState),
      _phase(payment_rules::openingPhase(_inputs.paymentState)) {
    _checkout = std::make_unique<EmbeddedWebModel>(
        EmbeddedWebModel::Services{.runtime = _s.runtime, .launcher = _s.launcher, .clock = _s.clock, .log = _s.log},
        EmbeddedWebModel::Page{.address = QUrl(_inputs.paymentUrl),
                               .logPrefix = QStringLiteral("[Pay] "),
                               .onAddress = [this](const QString& address) { addressReached(address); },
                               .refusal = payment_rules::checkoutAddressRefusal(_inputs.paymentUrl)});
    connect(&_s.lifecycle, &AppLifecycleSource::stateChanged, this, &PaymentPageModel::lifecycleChanged);
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &PaymentPageModel::changed);
    _poll = _s.clock.createTimer();
    _poll->setSingleShot(false);
    // The timer repeats, so a tick that arrives while a check is still running is simply dropped
    // by check and the next one tries again.
    _poll->setCallback([this] { check(true); });
    _poll->start(POLL_INTERVAL);
}

PaymentPageModel::~PaymentPageModel() { close(); }

void PaymentPageModel::frameShown() {
    if (!_firstFrameSeen) {
        _firstFrameSeen = true;
        check(true);
    }
}

void PaymentPageModel::mainButtonPressed() { check(false); }

void PaymentPageModel::back() {
    // Only a request: the model stays open, and checks may still run, until show sees the page go
    // and calls close.
    if (!_closed) {
        emit closeRequested(false);
    }
}

void PaymentPageModel::close() {
    if (_closed) {
        return;
    }
    _closed = true;
    _poll.reset();
    // Without this a later resume would still call in here; the connection for changed texts stays
    // until the object is destroyed.
    disconnect(&_s.lifecycle, nullptr, this, nullptr);
    if (_checkout) {
        _checkout->close();
    }
}

void PaymentPageModel::attachTo(QObject* page) {
    // The new parent owns the model from here on, and show reads that parent to decide whether it
    // must delete the model itself.
    setParent(page);
}

QString PaymentPageModel::orderText() const { return _s.texts.orderNumber(_inputs.tradeNo); }

QString PaymentPageModel::banner() const {
    switch (payment_rules::paymentBanner(_paymentState)) {
    case PaymentBanner::none:
        return {};
    case PaymentBanner::received:
        return _s.texts.paymentReceivedPending();
    case PaymentBanner::refunded:
        return _s.texts.paymentRefunded();
    case PaymentBanner::canceled:
        return _s.texts.paymentCanceled();
    case PaymentBanner::review:
        return _s.texts.paymentReviewRequired();
    }
    return {};
}

QString PaymentPageModel::amountLine() const {
    if (!_inputs.amount) {
        return {};
    }
    return payment_rules::paymentAwaited(_paymentState) ? _s.texts.amountDue(*_inputs.amount) : *_inputs.amount;
}

QString PaymentPageModel::mainButtonText() const {
    return payment_rules::paymentAwaited(_paymentState) ? _s.texts.iHavePaid() : _s.texts.refresh();
}

bool PaymentPageModel::showTabs() const {
    return !_inputs.paymentUrl.isEmpty() && payment_rules::paymentAwaited(_paymentState);
}

QString PaymentPageModel::qrAddress() const { return _checkout->openable() ? _inputs.paymentUrl : QString(); }

QObject* PaymentPageModel::checkoutObject() const { return _checkout.get(); }

void PaymentPageModel::check(bool silent) {
    // _lifecycle is empty until the first state change, which does not equal paused, so checks run
    // before then. A button press during a silent check is dropped here and shows no message.
    if (_closed || _settled || _checking || _lifecycle == AppLifecycleState::paused) {
        return;
    }
    // Set before the coroutine starts, so that a second call made while it is suspended is turned
    // away.
    _checking = true;
    detached(runCheck(silent));
}

QCoro::Task<void> PaymentPageModel::runCheck(bool silent) {
    // The model can be destroyed while the reply is awaited, so it is watched from outside.
    QPointer<PaymentPageModel> self(this);
    auto request = _s.checkOrder(_inputs.tradeNo);
    std::optional<Json> reply;
    try {
        reply = co_await std::move(request);
    } catch (const std::exception&) {
        // A failed request is only noted here; the error is raised after the test below, because
        // its text is read through the model.
        reply.reset();
    }
    // self comes first: _closed is itself a member and must not be read once the model is gone.
    if (!self || _closed) {
        co_return;
    }
    try {
        if (!reply) {
            throw ShopOperationException(_s.texts.paymentStatusQueryFailed());
        }
        const Json data = requireShopResult(*reply, _s.texts.paymentStatusQueryFailed());
        // For example, status 3 with "delivered" or no state is settled, while status 3 with
        // "paid" gives received and polling goes on.
        const payment_rules::CheckVerdict verdict =
            payment_rules::judgeOrderCheck(payment_rules::readOrderCheck(data, _paymentState));
        _paymentState = verdict.check.paymentState;
        _phase = verdict.phase;
        if (verdict.phase == PaymentPhase::settled) {
            // Both flags are set before the signals, so a slot that calls back in cannot start
            // another check. The early return skips the reset at the end, hence _checking is
            // cleared here.
            _settled = true;
            _checking = false;
            _poll.reset();
            emit changed();
            emit closeRequested(true);
            co_return;
        }
        if (verdict.phase == PaymentPhase::stopped) {
            // Only the timer ends: the button and a resume can still check. No later answer starts
            // the timer again.
            stopPolling();
        }
        emit changed();
        // Other states need no message, since the text of the main button and the banner already
        // change with them.
        if (!silent && payment_rules::paymentAwaited(_paymentState)) {
            _s.showMessage(_s.texts.paymentNotReceived());
        }
    } catch (const std::exception&) {
        // Whatever the back end said, the page speaks in its own words.
        if (!silent) {
            _s.showMessage(_s.texts.paymentStatusQueryFailed());
        }
    }
    _checking = false;
}

void PaymentPageModel::stopPolling() {
    _poll.reset();
}

void PaymentPageModel::lifecycleChanged(AppLifecycleState state) {
    _lifecycle = state;
    if (state == AppLifecycleState::resumed) {
        check(true);
    }
}

void PaymentPageModel::addressReached(const QString& address) {
    if (payment_rules::isOrderReturnAddress(address)) {
        check(true);
    }
}

QCoro::Task<std::optional<bool>> PaymentPage::show(Services services, PaymentPageInputs inputs) {
    // Made without a parent, so show is responsible for it until the page attaches it; the pointer
    // turns null if the page takes the model along when it goes.
    QPointer<PaymentPageModel> model = new PaymentPageModel(services.page, std::move(inputs));
    if (!model->paymentUrl().isEmpty()) {
        model->checkout().start();
    }
    std::optional<QVariant> result;
    try {
        result = co_await services.dialogs.push(PageRequest{
            .content = QUrl(QString::fromLatin1(PAGE_URL)),
            .properties = {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model.data())}},
            .name = QStringLiteral("payment"),
        });
    } catch (const std::exception& e) {
        services.page.log.warning(QStringLiteral("[Pay] payment page not shown: ") + QString::fromUtf8(e.what()));
    }
    if (model) {
        model->close();
        // A page that never took the model leaves it here.
        if (!model->parent()) {
            delete model.data();
        }
    }
    // Only a real bool counts as an answer; a failed push or a value of another type ends as none.
    if (!result || !result->isValid() || result->isNull() || result->typeId() != QMetaType::Bool) {
        co_return std::nullopt;
    }
    if (result->toBool()) {
        services.onEntitlementChanged();
    }
    co_return result->toBool();
}
