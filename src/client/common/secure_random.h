#pragma once

#include <QtCore/QByteArray>

// Randomness that others must not guess (identifiers the back end ties replies to). Injected
// like Random, so a test can know the next draw; production draws from OpenSSL.
class SecureRandom {
public:
    virtual ~SecureRandom() = default;
    // `count` random bytes; throws std::runtime_error when the source has none to give.
    virtual QByteArray bytes(int count) = 0;
};

// OpenSSL's RAND_bytes.
class OpenSslRandom final : public SecureRandom {
public:
    QByteArray bytes(int count) override;
};
