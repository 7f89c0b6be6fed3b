#pragma once

#include <QtCore/QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

#include "models/profile.h"

class DialogService;
class SetupControllerExt;

// The preview of the core configuration a profile produces, shared by the profiles and override
// pages: built by the controller, encoded as YAML on a worker, then pushed as the read-only code
// editor titled with the profile's label ("{}" when it cannot be built; the controller has shown
// why). Nothing is pushed once `alive` is false. Ends when the editor closes.
QCoro::Task<void> showProfilePreview(SetupControllerExt& setup, DialogService& dialogs, QUrl editorPage, Profile profile,
                                     std::shared_ptr<bool> alive);
