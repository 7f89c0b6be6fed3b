/*
 * Picks the machine GUID out of registry query text with one pattern, which is built once and
 * shared by later calls.
 */
#include "platform/machine_identity.h"

#include <QtCore/QRegularExpression>

std::optional<QString> machineGuidFromRegOutput(const QByteArray& output) {
    static const QRegularExpression guid(QStringLiteral("MachineGuid\\s+REG_SZ\\s+([0-9A-Fa-f-]{36})"));
    const QRegularExpressionMatch match = guid.match(QString::fromUtf8(output));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1);
}
