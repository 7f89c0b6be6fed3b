#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class LogSink;
class UrlProtocolRegistry;

// Registers the client as the handler of a URL protocol, pointing at the running executable,
// so the entry follows the executable when it moves.
class Protocol {
public:
    Protocol(UrlProtocolRegistry& registry, QString executablePath, LogSink& log);

    // The URL protocols whose links open the client, in the order they are registered:
    // "clash", "clashmeta", "tolvane".
    static const QStringList& schemes();

    // Writes the protocol's entry for `scheme`. A failure is logged and swallowed: the scheme is
    // left as it was.
    void registerScheme(const QString& scheme);

private:
    UrlProtocolRegistry& _registry;
    QString _executable;
    LogSink& _log;
};
