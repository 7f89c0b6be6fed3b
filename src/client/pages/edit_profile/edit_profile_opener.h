#pragma once

#include <QtCore/QUrl>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "pages/edit_profile/edit_profile_view_model.h"

namespace edit_profile {

// The page's QML.
inline const QUrl PAGE{QStringLiteral("qrc:/Vemra/Pages/EditProfile/EditProfilePage.qml")};

// Opens the edit-profile page for `profile` in the kit's extended-view frame (a page on narrow
// layouts, a side sheet otherwise); ends when it closes. Fails with NoNavigatorError while no
// host can show it.
QCoro::Task<void> open(EditProfileViewModel::Services services, Profile profile);

}  // namespace edit_profile
