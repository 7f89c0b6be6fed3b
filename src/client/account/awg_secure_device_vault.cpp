/*
 * Adapts the secure store to the device vault's storage interface: each call awaits the store's
 * result object and turns a failed one into an exception, so a failure can't pass for a missing
 * value.
 */
#include "account/awg_secure_device_vault.h"

#include "storage/secure_store.h"

QCoro::Task<std::optional<QString>> AwgSecureDeviceVault::read(QString key) {
    auto reading = _store.read(std::move(key));
    const SecureStore::ReadResult result = co_await std::move(reading);
    if (!result.ok()) {
        throw std::runtime_error(result.error->toStdString());
    }
    co_return result.value;
}

QCoro::Task<void> AwgSecureDeviceVault::write(QString key, QString value) {
    auto writing = _store.write(std::move(key), std::move(value));
    const SecureStore::ChangeResult result = co_await std::move(writing);
    if (!result.ok()) {
        throw std::runtime_error(result.error->toStdString());
    }
}
