/*
 * Fills a buffer from OpenSSL's generator and throws rather than return bytes that were never
 * filled.
 */
#include "common/secure_random.h"

#include <openssl/rand.h>

#include <stdexcept>

QByteArray OpenSslRandom::bytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw std::runtime_error("no secure random bytes");
    }
    return out;
}
