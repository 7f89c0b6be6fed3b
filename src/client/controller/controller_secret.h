#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

class SecureStore;

namespace ControllerSecret {

// The secure-store key of the secret.
inline constexpr auto STORE_KEY = "core.externalControllerSecret";

// The secret of the core's open external controller: 32 lowercase hexadecimal digits from
// RAND_bytes, made on first use and kept in the secure store, so it is the same for every
// configuration of this installation. When the store cannot be read or written the secret
// made now is answered (the controller stays protected for this run). Throws
// std::runtime_error only when no random bytes can be had.
QCoro::Task<QString> obtain(SecureStore& store);

// A new secret.
QString make();

}  // namespace ControllerSecret
