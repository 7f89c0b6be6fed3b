#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <set>

#include "models/view_settings.h"

class PhysicalKeys;

// The recorder dialog's binding: from start() to stop() it watches every key event of the
// application (never taking one) and makes each key-down, with the physical keys held then,
// the recorded combination. Key-ups change nothing on screen.
class HotKeyRecorder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the hot-key page")
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY bindingChanged)
    // The first key of each recorded modifier, in the modifiers' order.
    Q_PROPERTY(QVariantList modifierKeys READ modifierKeys NOTIFY bindingChanged)
    Q_PROPERTY(quint32 key READ key NOTIFY bindingChanged)

public:
    HotKeyRecorder(const PhysicalKeys& keys, HotKeyAction initial, QObject* parent = nullptr);
    ~HotKeyRecorder() override;

    const HotKeyAction& binding() const { return _binding; }
    bool hasKey() const { return _binding.key.has_value(); }
    QVariantList modifierKeys() const;
    quint32 key() const { return _binding.key ? static_cast<quint32>(*_binding.key) : 0; }

    void start();
    void stop();

signals:
    void bindingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const PhysicalKeys& _keys;
    HotKeyAction _binding;
    std::set<std::uint32_t> _held;
    bool _started = false;
};
