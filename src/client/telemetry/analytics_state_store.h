#pragma once

#include <QtCore/QString>

#include <optional>
#include <stdexcept>

class Preferences;

// A write or removal the store did not keep.
class AnalyticsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the reporting queues keep their lists and counters: texts and integers under keys.
// Reads answer none for a missing value (or one of another kind); writes fail with
// AnalyticsStoreError when the store did not keep the value. On the event loop.
class AnalyticsStateStore {
public:
    virtual ~AnalyticsStateStore() = default;
    virtual std::optional<QString> readString(const QString& key) = 0;
    virtual void writeString(const QString& key, const QString& value) = 0;
    virtual std::optional<qint64> readInt(const QString& key) = 0;
    virtual void writeInt(const QString& key, qint64 value) = 0;
    virtual void remove(const QString& key) = 0;
};

// The client's preferences file as the reporting store.
class SharedPreferencesAnalyticsStateStore final : public AnalyticsStateStore {
public:
    explicit SharedPreferencesAnalyticsStateStore(Preferences& preferences) : _preferences(preferences) {}

    std::optional<QString> readString(const QString& key) override;
    // Fails with "Analytics string write failed".
    void writeString(const QString& key, const QString& value) override;
    std::optional<qint64> readInt(const QString& key) override;
    // Fails with "Analytics integer write failed".
    void writeInt(const QString& key, qint64 value) override;
    // Fails with "Analytics removal failed".
    void remove(const QString& key) override;

private:
    Preferences& _preferences;
};
