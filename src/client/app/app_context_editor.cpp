// The profile editing pages, opened over the root navigator.
#include "app/app_context.h"

#include "controller/app_controller.h"
#include "pages/edit_profile/edit_profile_opener.h"
#include "pages/editor/editor_page_model.h"
#include "shell/picker.h"

QUrl AppContext::editorPageUrl() {
    return EditorPageModel::PAGE;
}

QCoro::Task<void> AppContext::openEditProfile(Profile profile) {
    AppController& controller = *_controller;
    EditProfileViewModel::Services services{
        .texts = *_localizations,
        .clock = *_clock,
        .global = *_global,
        .dialogs = *_dialogService,
        .runner = controller.runner(),
        .core = *_core,
        .profiles = controller.profiles(),
        .setup = controller.setup(),
        .picker = *_picker,
        .files = profileServices(),
        .log = *_print,
        .editorPage = editorPageUrl(),
    };
    co_await edit_profile::open(std::move(services), std::move(profile));
}
