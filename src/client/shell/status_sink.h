#pragma once

#include <QtCore/QString>

class CommonPrint;

// Where status messages go: the status manager of the screens, which queues each text as a
// message shown for 3 s, one after the other. Lives on the loop thread.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void message(const QString& text) = 0;
};

// The least status manager: it only logs "message: " and the text. Serves until the screens'
// status manager takes over.
class LoggingStatusSink final : public StatusSink {
public:
    explicit LoggingStatusSink(CommonPrint& print) : _print(print) {}
    void message(const QString& text) override;

private:
    CommonPrint& _print;
};

namespace BuildContextExtension {

// Hands `text` to the nearest status manager (`sink`); nothing when there is none.
void showNotifier(StatusSink* sink, const QString& text);

}  // namespace BuildContextExtension
