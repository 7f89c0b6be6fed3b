#pragma once

#include <QtCore/QString>

#include <functional>

#include "enum/core_enums.h"

// Where the core link writes its log lines; the application hands in the client's logger.
using CoreLog = std::function<void(LogLevel level, const QString& text)>;
