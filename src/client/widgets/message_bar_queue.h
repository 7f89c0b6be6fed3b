#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class Clock;
class Timer;

// One floating message bar: plain text shown for `duration` (3 s when none), on an optional
// colour with an optional corner radius.
struct MessageBar {
    QString text;
    std::optional<std::chrono::milliseconds> duration;
    std::optional<QColor> color;
    std::optional<double> radius;
};

// The window's floating message bars, one at a time in the order asked, each for its duration on
// the injected clock. The overlay that draws them binds to `current`; while no overlay is
// attached, bars are dropped, so nothing shows later.
class MessageBarQueue : public QObject {
    Q_OBJECT
    // The bar on show: {text, hasColor, color, radius (-1 when none)}; empty when none.
    Q_PROPERTY(QVariantMap current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)

public:
    explicit MessageBarQueue(Clock& clock, QObject* parent = nullptr);
    ~MessageBarQueue() override;

    void show(MessageBar bar);
    // From QML: a bar of `text` for `durationMs` (0: the default).
    Q_INVOKABLE void showText(const QString& text, int durationMs = 0);
    // From QML: {text, durationMs, color, radius}, each but the text optional.
    Q_INVOKABLE void showBar(const QVariantMap& bar);
    // The overlay says whether it is there to draw bars.
    Q_INVOKABLE void setHostAttached(bool attached);
    bool hostAttached() const { return _hostAttached; }

    QVariantMap current() const;
    bool showing() const { return _current.has_value(); }
    int waiting() const { return static_cast<int>(_waiting.size()); }

signals:
    void currentChanged();

private:
    void showNext();

    Clock& _clock;
    bool _hostAttached = false;
    std::optional<MessageBar> _current;
    std::deque<MessageBar> _waiting;
    std::unique_ptr<Timer> _timer;
};
