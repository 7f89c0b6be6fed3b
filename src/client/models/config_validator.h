#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

// Asks the proxy core whether a configuration file is valid.
class ConfigValidator {
public:
    virtual ~ConfigValidator() = default;
    // The core's error text for the file at `path`; the empty text means valid, also when the
    // core gave no answer within its request limits. Never throws.
    virtual QCoro::Task<QString> validateConfig(QString path) = 0;
};
