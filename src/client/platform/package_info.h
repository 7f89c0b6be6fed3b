#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

// The version and build of the running client, as the about page and the default User-Agent
// show them.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
    bool operator==(const PackageInfo&) const = default;
};

// Where the package information comes from. Read once at start-up; never fails.
class PackageInfoSource {
public:
    virtual ~PackageInfoSource() = default;
    virtual QCoro::Task<PackageInfo> packageInfo() = 0;
};
