#pragma once

#include <QtCore/QString>

#include <functional>

class CommonPrint;

// The gateway's log lines: one per client, made by the AppContext and handed to the gateway's
// classes through their constructors, so two clients in one process never write into each
// other's log. Until it is opened, lines go to the debug console as "[GW] " and the message;
// hosts and URLs in them are masked with the helpers below.
class GwLog {
public:
    // Takes one gateway log message (without the prefix).
    using Sink = std::function<void(const QString& message)>;
    enum class Start {
        open,    // lines reach the sink at once
        closed,  // lines go to the debug console until open()
    };

    // Without a sink every line goes to the debug console.
    GwLog() = default;
    explicit GwLog(Sink sink, Start start = Start::open);
    GwLog(const GwLog&) = delete;
    GwLog& operator=(const GwLog&) = delete;

    // Lines reach the sink from now on.
    void open() { _open = true; }

    // Hands the message to the sink once open, else prints it on the debug console; never fails.
    void operator()(const QString& message) const noexcept;

    // The sink of the client: "[GW] " and the message through CommonPrint::log. Once the logger
    // is gone, lines go to the debug console.
    static Sink toPrint(CommonPrint& print);

private:
    Sink _sink;
    bool _open = false;
};

// A host for a log line: trimmed; "***" when empty; the text before the first dot and ".***"
// when that dot follows the first character ("a.b.c" → "a.***"); else the first character and
// "***" ("localhost" → "l***", ".x" → ".***").
QString gwMaskHost(const QString& host);
// A URL for a log line: the scheme, "://" and the masked host; path, port and query dropped;
// "***" for text that is no URL with a host.
QString gwMaskUrl(const QString& url);
