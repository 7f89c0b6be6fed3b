#pragma once

#include <QtCore/QString>

#include <vector>

#include <qcoro/qcorotask.h>

struct ShakingInput {
    QString profilesDir;
    QString scriptsDir;
    std::vector<qint64> profileIds;
    std::vector<qint64> scriptIds;
};

// The files nobody owns: the plain files of the profiles folder and of its "providers"
// subfolder whose name without extension is not the decimal id of a profile, and those of the
// scripts folder that is not the id of a script. No recursion, links are not followed, folders
// are never listed, a missing folder lists nothing.
std::vector<QString> shakingProfile(ShakingInput input);
QCoro::Task<std::vector<QString>> shakingProfileTask(ShakingInput input);
