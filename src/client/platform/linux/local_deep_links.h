#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>

#include "platform/deep_links.h"

class QLocalServer;
class QLocalSocket;

// The links of the command line (arguments whose scheme is one of the client's protocols),
// and a local socket through which later starts of the client hand over theirs: a QLocalServer
// at a path in the user's runtime folder, reachable by the user only (socket mode and a check
// of the peer's user id), taking one link per line.
class LocalDeepLinks final : public DeepLinkSource, public InstanceChannel {
    Q_OBJECT

public:
    // `socketPath` is the server's full path; `commandLineLinks` the links this start got.
    LocalDeepLinks(QString socketPath, QStringList commandLineLinks, QObject* parent = nullptr);
    // The socket in $XDG_RUNTIME_DIR, else in the temporary folder named with the user id.
    static QString defaultSocketPath();
    ~LocalDeepLinks() override;

    void startListening() override;
    bool becomePrimary() override;
    void handOver() override;

private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void deliver(const QString& link);
    void flushPending();

    QString _socketPath;
    QStringList _commandLineLinks;
    QLocalServer* _server = nullptr;
    bool _listening = false;
    std::deque<QString> _pending;
};

// The arguments that are links of the given schemes ("clash://...", compared without case).
QStringList linksFromArguments(const QStringList& arguments, const QStringList& schemes);

// Whether a peer with user id `peerUid` may hand links to a client running as `ownUid`.
bool isAllowedLinkPeer(qint64 peerUid, qint64 ownUid);
