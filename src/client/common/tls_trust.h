#pragma once

#include <QtCore/QList>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <vector>

// A TLS configuration that verifies peers against the system's trust anchors and `extra`.
// Without extra anchors it is Qt's default, which looks the system's anchors up on demand; with
// them, the system's anchors are read once a process (a read costs over 100 ms) and shared,
// since adding anchors to the default would end the lookup on demand.
QSslConfiguration verifyingTls(const QList<QSslCertificate>& extra);
QSslConfiguration verifyingTls(const std::vector<QSslCertificate>& extra);
// Starts reading the system's anchors on a worker, for a process whose first request will add
// anchors: the read then runs beside the start instead of holding its first request.
void readSystemAnchorsAhead();
