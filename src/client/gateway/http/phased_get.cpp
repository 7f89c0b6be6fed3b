#include "gateway/http/phased_get.h"

#include <QtCore/QScopeGuard>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <exception>
#include <memory>

#include "common/async/shared_result.h"
#include "gateway/gw_facility_failure.h"

namespace {

// The reply's errors that stand for a status the server answered, not for a failed exchange.
bool isStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

GwFacilityFailure bodyTooLarge(qint64 limit) {
    return {GwFaultKind::http, QStringLiteral("body larger than %1 bytes").arg(limit)};
}

// How far the reply has come; each step starts the limit of the next phase.
enum class Stage {
    opening,  // connecting and writing the request
    sent,     // waiting for the status and headers
    head,     // reading the body
};

}  // namespace

QCoro::Task<PhasedGetReply> phasedGet(QNetworkAccessManager& client, QNetworkRequest request, PhasedGetLimits limits,
                                      Clock& clock, GwContext context) {
    context.ensureActive();
    const std::unique_ptr<QNetworkReply> reply(client.get(request));
    QNetworkReply* const raw = reply.get();
    const auto release = context.own([raw] { raw->abort(); });
    const auto closeOnExit = qScopeGuard([&] {
        release();
        raw->abort();
    });
    // The handlers die with it; the end of the wait is posted to it, so the waiting coroutine
    // resumes from the event loop and never deletes the reply inside the reply's own signal.
    QObject anchor;
    SharedResult<void> finished;
    std::exception_ptr cutShort;  // a phase limit, the body cap or the clock's end
    bool certificateErrors = false;
    Stage stage = Stage::opening;
    const auto cut = [raw, &cutShort](std::exception_ptr reason) {
        if (!cutShort) {
            cutShort = std::move(reason);
        }
        raw->abort();
    };

    // Connected first: on a clock that has already ended, the watch below aborts at once.
    QObject::connect(raw, &QNetworkReply::finished, &anchor, [&anchor, finished]() mutable {
        QMetaObject::invokeMethod(&anchor, [finished]() mutable { finished.complete(); }, Qt::QueuedConnection);
    });

    auto timer = clock.createTimer();
    timer->setCallback([&] {
        cut(std::make_exception_ptr(gwTimeoutFailure(stage == Stage::opening ? QStringLiteral("connection")
                                                     : stage == Stage::sent  ? QStringLiteral("response")
                                                                             : QStringLiteral("body read"))));
    });
    timer->start(limits.connect);
    const auto clockEnd = clock.watchEnd([&] { cut(std::make_exception_ptr(WaitEnded{})); });

    QObject::connect(raw, &QNetworkReply::requestSent, &anchor, [&] {
        if (stage == Stage::opening) {
            stage = Stage::sent;
            timer->start(limits.response);
        }
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &anchor, [&] {
        if (stage != Stage::head) {
            stage = Stage::head;
            timer->start(limits.body);
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &anchor, [&] {
        if (raw->bytesAvailable() > limits.maxBodyBytes) {
            cut(std::make_exception_ptr(bodyTooLarge(limits.maxBodyBytes)));
        }
    });
    QObject::connect(raw, &QNetworkReply::sslErrors, &anchor, [&] { certificateErrors = true; });

    co_await finished;
    timer.reset();
    if (cutShort) {
        std::rethrow_exception(cutShort);
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isStatusError(raw->error())) {
        throw gwReplyFailure(*raw, certificateErrors);
    }
    PhasedGetReply answer{status.toInt(), raw->readAll()};
    if (answer.body.size() > limits.maxBodyBytes) {
        throw bodyTooLarge(limits.maxBodyBytes);
    }
    co_return answer;
}
