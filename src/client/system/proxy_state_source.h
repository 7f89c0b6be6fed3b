#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

// The four inputs of the system proxy, as the observable state computes them.
struct ManagedProxyState {
    bool isStart = false;      // the proxy runs (a run time is set)
    bool systemProxy = false;  // the network setting's system-proxy switch
    QStringList bassDomain;    // the bypass patterns of the network setting
    int port = 0;              // the mixed port of the core-configuration patch

    bool operator==(const ManagedProxyState&) const = default;
};

// Where ProxyManager takes the current proxy state from: a value and a signal after it may have
// changed. The observable state's proxy-state cell implements it.
class ProxyStateSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ManagedProxyState current() const = 0;

signals:
    void changed();
};
