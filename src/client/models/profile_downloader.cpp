/*
 * Finds a response header by scanning in order and decodes its value as UTF-8.
 */
#include "models/profile_downloader.h"

std::optional<QString> FileResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return QString::fromUtf8(value);
        }
    }
    return std::nullopt;
}
