#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

// Links that open the client through its URL protocols. A link reaches the client on its
// command line, or from a later start of the client that hands its link over to the running
// one and ends (see InstanceChannel).
class DeepLinkSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts delivering links through linkReceived. Links that arrived while nobody listened
    // (the command-line link among them) are delivered first, each once, on a later turn of
    // the event loop. Calling it again changes nothing.
    virtual void startListening() = 0;

signals:
    void linkReceived(const QString& link);
};

// How two starts of the client by the same user meet. The process that holds the
// single-instance lock opens the channel; a later start hands its command-line link over
// through it and ends.
class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;
    // Opens the channel on which later starts hand over their links. Call only while holding
    // the single-instance lock. False when it cannot be opened (links of later starts are then
    // lost); never throws.
    virtual bool becomePrimary() = 0;
    // Hands this process's command-line link (if any) to the running client, waiting at most a
    // short while. Never fails: a link that cannot be handed over is dropped.
    virtual void handOver() = 0;
};
