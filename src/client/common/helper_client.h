#pragma once

#include <QtCore/QByteArray>
#include <QtNetwork/QNetworkAccessManager>

#include <qcoro/qcorotask.h>

class Clock;

// The client's calls to the privileged helper service on its loopback port.
class HelperClient {
public:
    virtual ~HelperClient() = default;

    // GET /ping. Resumes with true only when the helper answers status 200 with a body equal to
    // the expected digest of the core executable; any other answer, a silence of 2 s or any
    // failure gives false. Never throws.
    virtual QCoro::Task<bool> pingHelper() = 0;

    // POST /stop: asks the helper to stop the core it runs. True only for status 200 with an
    // empty body; any other answer, a silence of 2 s or any failure gives false. Never throws.
    virtual QCoro::Task<bool> stopCoreByHelper() = 0;
};

// Where the helper listens and what it must prove.
struct HelperEndpoint {
    quint16 port = 0;
    QByteArray expectedDigest;  // SHA-256 of the core executable, lowercase hexadecimal
};

// HTTP to 127.0.0.1 at the endpoint's port, always direct, each exchange cut off after 2 s on
// the injected clock. Must outlive the calls it serves.
class LoopbackHelperClient final : public HelperClient {
public:
    LoopbackHelperClient(Clock& clock, HelperEndpoint endpoint);

    QCoro::Task<bool> pingHelper() override;
    QCoro::Task<bool> stopCoreByHelper() override;

private:
    struct Answer {
        int status = 0;  // 0 when no answer arrived
        QByteArray body;
    };
    QCoro::Task<Answer> exchange(QByteArray method, QString path);

    Clock& _clock;
    HelperEndpoint _endpoint;
    QNetworkAccessManager _network;
};
