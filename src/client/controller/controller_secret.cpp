/*
 * Hands out the stored secret if it still has the form `make` gives it, and otherwise makes a new
 * one, so a value of another shape is never answered.
 */
#include "controller/controller_secret.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>

#include <openssl/rand.h>

#include <stdexcept>

#include "storage/secure_store.h"

namespace {

// 128 bits: beyond guessing by anyone who can reach the loopback port.
constexpr int SECRET_BYTES = 16;

bool isSecret(const QString& text) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return form.match(text).hasMatch();
}

}  // namespace

namespace ControllerSecret {

QString make() {
    QByteArray bytes(SECRET_BYTES, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), SECRET_BYTES) != 1) {
        throw std::runtime_error("no random bytes for the controller secret");
    }
    // Two digits per byte: 16 bytes give the 32 lowercase digits that isSecret demands.
    return QString::fromLatin1(bytes.toHex());
}

QCoro::Task<QString> obtain(SecureStore& store) {
    const QString key = QString::fromLatin1(STORE_KEY);
    const SecureStore::ReadResult held = co_await store.read(key);
    if (held.ok() && held.value && isSecret(*held.value)) {
        co_return *held.value;
    }
    const QString secret = make();
    // After a failed read a good secret may still be stored, so nothing is written over it.
    if (held.ok()) {
        co_await store.write(key, secret);
    }
    co_return secret;
}

}  // namespace ControllerSecret
