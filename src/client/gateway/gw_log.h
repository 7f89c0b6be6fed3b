#pragma once

#include <QtCore/QString>

#include <functional>

class CommonPrint;

// The gateway's log lines. Until the process entry installs a sink, lines go to the debug
// console as "[GW] " and the message; hosts and URLs in them are masked with the helpers below.

// Takes one gateway log message (without the prefix).
using GwLogSink = std::function<void(const QString& message)>;

// Installs the process-wide sink; an empty one restores the debug console.
void setGwLogSink(GwLogSink sink);
// The sink of the process entry: "[GW] " and the message through CommonPrint::log. Once the
// logger is gone, lines go to the debug console.
GwLogSink commonPrintGwLogSink(CommonPrint& print);

// Hands the message to the sink, or prints it on the debug console; never fails.
void gwLog(const QString& message) noexcept;

// A host for a log line: trimmed; "***" when empty; the text before the first dot and ".***"
// when that dot follows the first character ("a.b.c" → "a.***"); else the first character and
// "***" ("localhost" → "l***", ".x" → ".***").
QString gwMaskHost(const QString& host);
// A URL for a log line: the scheme, "://" and the masked host; path, port and query dropped;
// "***" for text that is no URL with a host.
QString gwMaskUrl(const QString& url);
