#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

class Clock;
struct Deployment;

// The environment variable that opts the core into the DPI trial: only the value "1" does.
inline constexpr auto DPI_TRIAL_VARIABLE = "VEMRA_DPI_TRIAL";
bool dpiTrialOptedIn(const QProcessEnvironment& environment);

// The body of the helper's POST /start: {"path": corePath, "arg": port}, plus "dpi_trial": true
// only when the environment opts in.
Json helperCoreStartPayload(const QString& corePath, const QString& port, const QProcessEnvironment& environment);

// The client's calls to the privileged helper service on its loopback port.
class HelperClient {
public:
    virtual ~HelperClient() = default;

    // GET /ping. Resumes with true only when the helper answers status 200 with a body equal to
    // the expected digest of the core executable; any other answer, a silence of 2 s or any
    // failure gives false. Never throws.
    virtual QCoro::Task<bool> pingHelper() = 0;

    // POST /start with helperCoreStartPayload for the core executable, `port` and the client's
    // environment: asks the helper to start the core. True only for status 200 with an empty
    // body; a refusal text, any other answer, a silence of 2 s or any failure gives false, and
    // the refusal is neither shown nor logged. Never throws.
    virtual QCoro::Task<bool> startCoreByHelper(QString port) = 0;

    // POST /stop: asks the helper to stop the core it runs. True only for status 200 with an
    // empty body; any other answer, a silence of 2 s or any failure gives false. Never throws.
    virtual QCoro::Task<bool> stopCoreByHelper() = 0;
};

// HTTP to 127.0.0.1 at the deployment's helper port through the given client (which the proxy
// choice always sends direct for that address), each exchange cut off after 2 s on the injected
// clock; the ping is checked against the deployment's core digest, the start names `corePath`
// and reads the process environment at each call. The client must outlive this object, and this
// object the calls it serves.
class LoopbackHelperClient final : public HelperClient {
public:
    LoopbackHelperClient(Clock& clock, const Deployment& deployment, QString corePath, QNetworkAccessManager& network);
    // Ends the exchanges still waiting: their callers get false.
    ~LoopbackHelperClient() override;

    QCoro::Task<bool> pingHelper() override;
    QCoro::Task<bool> startCoreByHelper(QString port) override;
    QCoro::Task<bool> stopCoreByHelper() override;

private:
    struct Answer {
        int status = 0;  // 0 when no answer arrived
        QByteArray body;
    };
    QCoro::Task<Answer> exchange(QByteArray method, QString path, QByteArray jsonBody = {});
    QCoro::Task<bool> acknowledged(QByteArray method, QString path, QByteArray jsonBody);

    Clock& _clock;
    quint16 _port;
    QByteArray _expectedDigest;
    QString _corePath;
    QNetworkAccessManager& _network;
    // The exchanges in flight, ended by the destructor.
    QList<QPointer<QNetworkReply>> _inFlight;
};
