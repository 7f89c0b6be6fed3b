#pragma once

#include "account/awg_device_vault.h"

class SecureStore;

// The device identities in the client's secure store.
class AwgSecureDeviceVault final : public AwgSecretStorage {
public:
    explicit AwgSecureDeviceVault(SecureStore& store) : _store(store) {}

    // Both throw std::runtime_error with the store's failure.
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

private:
    SecureStore& _store;
};
