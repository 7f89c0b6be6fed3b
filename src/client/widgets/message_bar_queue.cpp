/*
 * Shows message bars one at a time, in the order they arrive. The show functions fill a MessageBar
 * and queue it; showNext() makes the first waiting bar current and starts a timer that calls
 * showNext() again, until the queue runs dry. QML reads current() after each currentChanged. Bars
 * are accepted only while a host is attached.
 */
#include "widgets/message_bar_queue.h"

#include <QtCore/QVariantMap>

#include "common/clock.h"

namespace {

// How long a bar without a duration of its own stays.
constexpr std::chrono::milliseconds DEFAULT_BAR_DURATION{3000};

}  // namespace

MessageBarQueue::MessageBarQueue(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

MessageBarQueue::~MessageBarQueue() = default;

void MessageBarQueue::show(MessageBar bar) {
    // Without a host the bar is dropped, not kept for a later one.
    if (!_hostAttached || bar.text.isEmpty()) {
        return;
    }
    _waiting.push_back(std::move(bar));
    // While a bar is up, its timer will fetch this one.
    if (!_current) {
        showNext();
    }
}

void MessageBarQueue::showText(const QString& text, int durationMs) {
    MessageBar bar{text, {}, {}, {}};
    if (durationMs > 0) {
        bar.duration = std::chrono::milliseconds(durationMs);
    }
    show(std::move(bar));
}

void MessageBarQueue::showBar(const QVariantMap& bar) {
    MessageBar shown{bar.value(QStringLiteral("text")).toString(), {}, {}, {}};
    // A missing, non-numeric, zero or negative duration reads as 0 or less and leaves the default
    // of 3000 ms.
    if (const qint64 ms = bar.value(QStringLiteral("durationMs")).toLongLong(); ms > 0) {
        shown.duration = std::chrono::milliseconds(ms);
    }
    if (const QVariant color = bar.value(QStringLiteral("color")); color.isValid()) {
        shown.color = color.value<QColor>();
    }
    if (const QVariant radius = bar.value(QStringLiteral("radius")); radius.isValid()) {
        shown.radius = radius.toDouble();
    }
    show(std::move(shown));
}

void MessageBarQueue::setHostAttached(bool attached) {
    _hostAttached = attached;
    // Detaching drops everything at once. The timer goes too, or it would call showNext() later
    // and signal a change with no bar left.
    if (!attached) {
        _waiting.clear();
        _timer.reset();
        if (_current) {
            _current.reset();
            emit currentChanged();
        }
    }
}

QVariantMap MessageBarQueue::current() const {
    if (!_current) {
        return {};
    }
    // QML gets plain values for the optionals: hasColor tells whether color counts, and a radius
    // of -1 means none was set.
    return {{QStringLiteral("text"), _current->text},
            {QStringLiteral("hasColor"), _current->color.has_value()},
            {QStringLiteral("color"), _current->color.value_or(QColor())},
            {QStringLiteral("radius"), _current->radius.value_or(-1)}};
}

void MessageBarQueue::showNext() {
    _timer.reset();
    if (_waiting.empty()) {
        // Clearing the current bar lets the next show() start at once instead of waiting for a
        // timer.
        _current.reset();
        emit currentChanged();
        return;
    }
    _current = std::move(_waiting.front());
    _waiting.pop_front();
    _timer = _clock.singleShot(_current->duration.value_or(DEFAULT_BAR_DURATION), [this] { showNext(); });
    emit currentChanged();
}
