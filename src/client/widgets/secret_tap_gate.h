#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <memory>

class Clock;
class Haptics;
class Timer;

// The state of one hidden entry: seven taps, none more than five seconds after the one before,
// ask for an access code; the right code unlocks, anything else (a wrong code, cancelling,
// closing the prompt) knocks once through the haptics. The typed code is never kept or
// logged, and there is no limit on tries.
//
// Idle (count 0) → counting (1..6, the pause timer running) → prompting (taps ignored) → idle.
class SecretTapGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool prompting READ prompting NOTIFY promptingChanged)
    Q_PROPERTY(QString expectedDigest READ expectedDigest WRITE setExpectedDigest NOTIFY expectedDigestChanged)

public:
    static constexpr int REQUIRED_TAPS = 7;
    // The longest pause between two taps of one series.
    static constexpr std::chrono::seconds WINDOW{5};

    SecretTapGate(Clock& clock, Haptics& haptics, QString expectedDigest, QObject* parent = nullptr);
    ~SecretTapGate() override;

    int count() const { return _count; }
    bool prompting() const { return _prompting; }
    QString expectedDigest() const { return _expectedDigest; }
    void setExpectedDigest(const QString& digest);

    // One tap on the gate's element.
    Q_INVOKABLE void tap();
    // The prompt's forward button or Enter, with the field's text as typed.
    Q_INVOKABLE void submit(const QString& code);
    // The prompt's cancel button, or the prompt closed without an answer.
    Q_INVOKABLE void dismiss();
    // The gate's element left the screen: a later answer does nothing.
    Q_INVOKABLE void detach();

signals:
    void countChanged();
    void promptingChanged();
    void expectedDigestChanged();
    // The right code was given.
    void unlocked();

private:
    void setCount(int count);
    void answer(bool right);

    Clock& _clock;
    Haptics& _haptics;
    QString _expectedDigest;
    std::unique_ptr<Timer> _reset;
    int _count = 0;
    bool _prompting = false;
    bool _detached = false;
};

// Makes the gates of QML's SecretTapGate elements (`SecretTapGates.create(owner)`), each on
// the client's clock and haptics with the deployment's expected digest.
class SecretTapGates : public QObject {
    Q_OBJECT

public:
    SecretTapGates(Clock& clock, Haptics& haptics, QString expectedDigest, QObject* parent = nullptr);

    // A new gate owned by `owner`.
    Q_INVOKABLE SecretTapGate* create(QObject* owner);

private:
    Clock& _clock;
    Haptics& _haptics;
    QString _expectedDigest;
};
