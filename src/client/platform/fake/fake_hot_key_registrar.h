#pragma once

#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <deque>

#include "common/async/shared_result.h"
#include "platform/hot_key_registrar.h"

// Keeps registrations in memory and records calls ("unregisterAll", "register <key>"). With
// holdUnregister set, each unregisterAll() waits until the test calls releaseUnregister(),
// which lets the oldest waiting one finish at once.
class FakeHotKeyRegistrar final : public HotKeyRegistrar {
    Q_OBJECT

public:
    using HotKeyRegistrar::HotKeyRegistrar;

    QCoro::Task<void> unregisterAll() override {
        calls << QStringLiteral("unregisterAll");
        if (holdUnregister) {
            SharedResult<void> gate;
            _gates.push_back(gate);
            co_await gate.ready();
        }
        registered.clear();
    }
    QCoro::Task<void> registerHotKey(HotKey hotKey) override {
        calls << QStringLiteral("register %1").arg(hotKey.physicalKey, 0, 16);
        registered.insert(hotKey.identifier, hotKey);
        co_return;
    }

    int pendingUnregisters() const { return static_cast<int>(_gates.size()); }
    void releaseUnregister() {
        if (!_gates.empty()) {
            auto gate = _gates.front();
            _gates.pop_front();
            gate.complete();
        }
    }
    void press(const QString& identifier) { emit keyDown(identifier); }
    void release(const QString& identifier) { emit keyUp(identifier); }

    bool holdUnregister = false;
    QStringList calls;
    QMap<QString, HotKey> registered;

private:
    std::deque<SharedResult<void>> _gates;
};
