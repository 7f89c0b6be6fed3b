#include "pages/hotkey/hotkey_recorder.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>

#include "pages/hotkey/hotkey_rules.h"
#include "platform/physical_keys.h"

HotKeyRecorder::HotKeyRecorder(const PhysicalKeys& keys, HotKeyAction initial, QObject* parent)
    : QObject(parent), _keys(keys), _binding(std::move(initial)) {}

HotKeyRecorder::~HotKeyRecorder() { stop(); }

QVariantList HotKeyRecorder::modifierKeys() const {
    QVariantList keys;
    for (const KeyboardModifier modifier : _binding.modifiers) {
        keys.append(static_cast<quint32>(KeyboardModifierExt::physicalKeys(modifier).front()));
    }
    return keys;
}

void HotKeyRecorder::start() {
    if (!_started && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        _started = true;
    }
}

void HotKeyRecorder::stop() {
    if (_started && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    _started = false;
    _held.clear();
}

bool HotKeyRecorder::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A key event reaches the window first and is then passed on to the items: the window's
    // delivery alone counts, so each press is seen once.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType()) {
        return false;
    }
    const auto* keyEvent = static_cast<const QKeyEvent*>(event);
    const std::optional<std::uint32_t> key = _keys.fromNativeScanCode(keyEvent->nativeScanCode());
    if (!key) {
        return false;
    }
    if (type == QEvent::KeyRelease) {
        _held.erase(*key);
        return false;
    }
    _held.insert(*key);
    HotKeyAction next{_binding.action, static_cast<qint64>(*key), HotKeyPageRules::heldModifiers(_held, *key)};
    // A repeat records the same combination again; only a new one redraws.
    if (next != _binding) {
        _binding = std::move(next);
        emit bindingChanged();
    }
    return false;
}
