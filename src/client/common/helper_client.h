#pragma once

#include <QtCore/QByteArray>
#include <QtNetwork/QNetworkAccessManager>

#include <qcoro/qcorotask.h>

class Clock;
struct Deployment;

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

// HTTP to 127.0.0.1 at the deployment's helper port, always direct, each exchange cut off after
// 2 s on the injected clock; the ping is checked against the deployment's core digest. Must
// outlive the calls it serves.
class LoopbackHelperClient final : public HelperClient {
public:
    LoopbackHelperClient(Clock& clock, const Deployment& deployment);

    QCoro::Task<bool> pingHelper() override;
    QCoro::Task<bool> stopCoreByHelper() override;

private:
    struct Answer {
        int status = 0;  // 0 when no answer arrived
        QByteArray body;
    };
    QCoro::Task<Answer> exchange(QByteArray method, QString path);

    Clock& _clock;
    quint16 _port;
    QByteArray _expectedDigest;
    QNetworkAccessManager _network;
};
