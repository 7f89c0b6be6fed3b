#pragma once

#include <QtCore/QString>

// The standard CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final inversion) of the text's
// UTF-8 bytes, as a non-negative 32-bit value. Staged rollouts take it modulo 100 as a stable
// bucket of an installation.
quint32 gwCrc32(const QString& text);
