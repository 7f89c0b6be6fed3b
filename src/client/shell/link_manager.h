#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "controller/shell_services.h"

class DeepLinkSource;
class LogSink;

// The subscription address of an "install-config" link: the decoded value of its "url" query
// key; none for another host or without that key. The scheme is not checked.
std::optional<QString> installConfigAddress(const QString& link);

// The link as it may be logged: scheme, host and path kept, user information and fragment
// dropped, and every query value replaced by "***" (the address of an "install-config" link
// carries the subscription's token).
QString loggableLink(const QString& link);

// Hands the subscription address of each incoming "install-config" link to the latest handler.
// One per process, on the event loop.
class LinkManager : public QObject, public LinkService {
    Q_OBJECT

public:
    LinkManager(DeepLinkSource& source, LogSink& log);
    ~LinkManager() override;

    // Logs "initAppLinksListen", stops a previous subscription and listens with `handler`.
    // Every link is logged ("onAppLink: " and the loggable link); only install-config links
    // with a "url" reach the handler.
    QCoro::Task<void> initAppLinksListen(Handler handler) override;
    // Stops listening; links that arrive later reach no handler.
    void destroy();

private:
    void onLink(const QString& link);

    DeepLinkSource& _source;
    LogSink& _log;
    Handler _handler;
    QMetaObject::Connection _subscription;
};
