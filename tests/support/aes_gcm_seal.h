#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include "support/sealing.h"

// AES-256-GCM encryption by OpenSSL itself: the reference the client's decryption has to agree
// with, and how tests seal what a back end would send.
using Sealed = sealing::Sealed;

inline Sealed seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& additionalData,
                   const QByteArray& plain) {
    std::optional<Sealed> sealed = sealing::aesGcmSeal(key, nonce, additionalData, plain);
    EXPECT_TRUE(sealed.has_value());
    return sealed.value_or(Sealed{});
}
