#include "account/account_recovery_reply.h"

namespace recovery_reply {

std::optional<QString> status(const Json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto found = data.find("status");
    if (found == data.end() || !found->is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(found->get<std::string>());
    if (text == u"restored" || text == u"active" || text == u"unavailable") {
        return text;
    }
    return std::nullopt;
}

std::optional<qint64> purgeAt(const Json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto found = data.find("purge_at");
    if (found == data.end()) {
        return std::nullopt;
    }
    if (found->is_number_integer()) {
        if (found->is_number_unsigned() && found->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return found->get<qint64>();
    }
    if (found->is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(found->get<std::string>()).toLongLong(&ok);
        if (ok) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace recovery_reply
