/*
 * Computes a text's checksum with zlib, starting from the initial value that zlib itself supplies
 * for CRC-32.
 */
#include "telemetry/gw_crc32.h"

#include <QtCore/QByteArray>

#include <zlib.h>

quint32 gwCrc32(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const auto crc = crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                             static_cast<z_size_t>(bytes.size()));
    return static_cast<quint32>(crc);
}
