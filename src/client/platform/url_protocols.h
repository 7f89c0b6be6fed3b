#pragma once

#include <QtCore/QString>

// Makes the operating system open links of a URL scheme with the client.
class UrlProtocolRegistry {
public:
    virtual ~UrlProtocolRegistry() = default;
    // Registers `executable` (a full path) as the handler of `scheme`, given the link as its
    // one argument; an earlier registration of the scheme is replaced, so the entry follows the
    // executable when it moves. False when the entry cannot be written; schemes registered
    // before stay as they were.
    virtual bool registerScheme(const QString& scheme, const QString& executable) = 0;
};
