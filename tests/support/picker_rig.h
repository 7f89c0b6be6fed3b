#pragma once

#include <QtCore/QTemporaryDir>

#include "storage/app_path.h"
#include "shell/picker.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_folders.h"
#include "support/fake_dialog_service.h"

// A real Picker over the dialog-service fake, with the application folders in a temporary
// folder: for tests of operations that save or open files through the pickers.
struct PickerRig {
    QTemporaryDir root;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [] { return QStringLiteral("id"); }};
    AppLocalizations texts;
    FakeDialogService dialogs;
    Picker picker{dialogs, paths, texts};
};
