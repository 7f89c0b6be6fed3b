/*
 * Adapts the preferences to the analytics state store: reads are passed straight through, while a
 * write or removal the preferences report as failed is thrown as AnalyticsStoreError, so a normal
 * return means success.
 */
#include "telemetry/analytics_state_store.h"

#include "storage/preferences.h"

std::optional<QString> SharedPreferencesAnalyticsStateStore::readString(const QString& key) {
    return _preferences.getString(key);
}

void SharedPreferencesAnalyticsStateStore::writeString(const QString& key, const QString& value) {
    if (!_preferences.setString(key, value)) {
        throw AnalyticsStoreError("Analytics string write failed");
    }
}

std::optional<qint64> SharedPreferencesAnalyticsStateStore::readInt(const QString& key) { return _preferences.getInt(key); }

void SharedPreferencesAnalyticsStateStore::writeInt(const QString& key, qint64 value) {
    if (!_preferences.setInt(key, value)) {
        throw AnalyticsStoreError("Analytics integer write failed");
    }
}

// The key is not looked up first, so whether an absent key throws depends on what the preferences
// report.
void SharedPreferencesAnalyticsStateStore::remove(const QString& key) {
    if (!_preferences.remove(key)) {
        throw AnalyticsStoreError("Analytics removal failed");
    }
}
