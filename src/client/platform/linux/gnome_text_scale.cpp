#include "platform/linux/gnome_text_scale.h"

#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

// gsettings answers at once when it answers at all; a hung D-Bus must not hold the start-up.
constexpr int READ_LIMIT_MS = 1500;
// The scale of a desktop that does not say.
constexpr double NORMAL_SCALE = 1.0;

double readFactor() {
    QProcess process;
    process.start(QStringLiteral("gsettings"),
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("text-scaling-factor")});
    if (!process.waitForFinished(READ_LIMIT_MS)) {
        process.kill();
        process.waitForFinished(READ_LIMIT_MS);
        return NORMAL_SCALE;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return NORMAL_SCALE;
    }
    bool ok = false;
    const double value = QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 ? value : NORMAL_SCALE;
}

}  // namespace

GnomeTextScale::GnomeTextScale() : _reading(QtConcurrent::run(readFactor)) {}

double GnomeTextScale::factor() {
    if (!_factor) {
        _factor = _reading.result();
    }
    return *_factor;
}
