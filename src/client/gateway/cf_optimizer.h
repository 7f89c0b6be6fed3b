#pragma once

#include <QtCore/QStringList>

#include <qcoro/qcorotask.h>

#include "gateway/request_budget.h"

class Random;
struct Deployment;

// Stand-in until the optimiser lands: finds no address.
class CfOptimizer {
public:
    CfOptimizer(Clock& clock, Random& random, const Deployment& deployment)
        : _clock(clock), _random(random), _deployment(deployment) {}

    // At most 4 addresses, fastest first; host may be empty.
    QCoro::Task<QStringList> pick(QStringList known, QString host, GwContext context = {}) {
        static_cast<void>(_clock);
        static_cast<void>(_random);
        static_cast<void>(_deployment);
        static_cast<void>(known);
        static_cast<void>(host);
        static_cast<void>(context);
        co_return QStringList{};
    }

private:
    Clock& _clock;
    Random& _random;
    const Deployment& _deployment;
};
