#pragma once

#include <QtCore/QByteArray>

#include <deque>

#include "common/secure_random.h"

// A secure random source whose next draws a test sets; past them it draws from OpenSSL.
class ScriptedSecureRandom final : public SecureRandom {
public:
    void push(const QByteArray& bytes) { _next.push_back(bytes); }
    QByteArray bytes(int count) override {
        if (_next.empty()) {
            return _openSsl.bytes(count);
        }
        QByteArray out = _next.front();
        _next.pop_front();
        return out;
    }

private:
    std::deque<QByteArray> _next;
    OpenSslRandom _openSsl;
};
