#pragma once

#include <QtCore/QDir>
#include <QtCore/QString>

// Makes `folder` the process's working folder while it lives, so that anything written relative
// to the working folder shows up there; the previous one comes back however the scope ends.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& folder) : _previous(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~WorkingFolder() { QDir::setCurrent(_previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    QString _previous;
};
