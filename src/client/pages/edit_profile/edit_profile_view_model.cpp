/*
 * Holds the edit form of one profile together with a possible replacement for its file, and stores
 * both on Save. The editor and the file picker only fill `_pendingFile`; nothing reaches the disk
 * until doConfirm(). The work runs in static coroutines that take a guarded pointer, since the
 * page can close or the model be deleted during any await. Leaving is a two-step affair: close()
 * asks the page to go, and pageGone() ends the model's open state.
 */
#include "pages/edit_profile/edit_profile_view_model.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <stdexcept>

#include "common/async/detached.h"
#include "common/clock.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_controller_ext.h"
#include "controller/shell_services.h"
#include "core/core_controller.h"
#include "l10n/age_text.h"
#include "l10n/app_localizations.h"
#include "pages/edit_profile/edit_profile_rules.h"
#include "providers/global_state.h"
#include "storage/app_path.h"
#include "widgets/editor_handlers.h"

namespace {
// The download after a URL change starts this long after Save, once the page has closed.
constexpr auto UPDATE_DELAY = std::chrono::milliseconds(300);
// The route name of the editor pushed over the page.
constexpr auto EDITOR_ROUTE = "/editor";

WallTime wallTimeOf(const QDateTime& time) {
    return WallTime{std::chrono::milliseconds(time.toMSecsSinceEpoch())};
}

// Waits, then downloads the profile from its new URL; outlives the page.
QCoro::Task<void> updateAfterDelay(Clock& clock, ProfilesControllerExt& profiles, Profile profile) {
    // The profile is held by value in this frame, and the clock and controller are passed in
    // directly, so nothing here depends on the page's model.
    co_await clock.sleepFor(UPDATE_DELAY);
    co_await profiles.updateProfile(std::move(profile));
}

// The picker's answer as a value, its failure as an exception for safeRun to show.
QCoro::Task<PickedFile> pickOrThrow(PickerService& picker) {
    Result<PickedFile> result = co_await picker.pickerFile(true);
    if (!result.isSuccess()) {
        throw std::runtime_error(result.message.toStdString());
    }
    // A success without data becomes an empty PickedFile, which doUpload() drops for having no
    // bytes.
    co_return result.data.value_or(PickedFile{});
}
}  // namespace

// The form fields are filled from `_profile`, not from the parameter, which has been moved from by
// then. `_profile` itself keeps the opened state for Save to compare against.
EditProfileViewModel::EditProfileViewModel(Services services, Profile profile, QObject* parent)
    : QObject(parent),
      _s(std::move(services)),
      _profile(std::move(profile)),
      _label(_profile.label),
      _url(_profile.url),
      _interval(edit_profile_rules::minutesText(_profile.autoUpdateDuration)),
      _autoUpdate(_profile.autoUpdate) {
    // The handlers capture a guarded pointer instead of `this`, as an editor callback may still be
    // running when the model is deleted.
    QPointer<EditProfileViewModel> guard(this);
    _handlers = new EditorHandlers(
        [guard](QPointer<EditorSession> editor, QString /*title*/, QString text) {
            detached(saveEdit(guard, std::move(editor), std::move(text)));
        },
        [guard](QPointer<EditorSession> editor, QString title, QString text) {
            // Returned rather than detached, because the editor needs the answer to know whether
            // it may close.
            return leaveEditor(guard, std::move(editor), std::move(title), std::move(text));
        },
        this);
    // The file row's age is text in the language of the moment.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &EditProfileViewModel::fileInfoChanged);
    updateFileInfo();
}

EditProfileViewModel::~EditProfileViewModel() = default;

// Like the other setters, signals only on a real change, so a field bound both ways does not echo
// its own text back.
void EditProfileViewModel::setLabel(const QString& text) {
    if (text != _label) {
        _label = text;
        emit formChanged();
    }
}

void EditProfileViewModel::setUrl(const QString& text) {
    if (text != _url) {
        _url = text;
        emit formChanged();
    }
}

void EditProfileViewModel::setInterval(const QString& text) {
    if (text != _interval) {
        _interval = text;
        emit formChanged();
    }
}

void EditProfileViewModel::setAutoUpdate(bool on) {
    if (on != _autoUpdate) {
        _autoUpdate = on;
        emit formChanged();
    }
}

QString EditProfileViewModel::fileInfoText() const {
    // The age is worked out on each read against the clock, so the text is not stored.
    return _fileInfo ? FileInfoExt::desc(*_fileInfo, _s.clock, _s.texts) : QString();
}

void EditProfileViewModel::setFileInfo(std::optional<FileInfo> info) {
    _fileInfo = std::move(info);
    emit fileInfoChanged();
}

// Describes the stored file if there is one; a missing file leaves the info unset. A ProfileError
// is logged here, which keeps the constructor that calls this from failing.
void EditProfileViewModel::updateFileInfo() {
    try {
        const QFileInfo file(ProfileExtension::file(_profile, _s.files.paths));
        if (file.exists()) {
            setFileInfo(FileInfo{file.size(), wallTimeOf(file.lastModified())});
        }
    } catch (const ProfileError& error) {
        _s.log.log(QStringLiteral("[edit-profile] profile file unavailable: ") + QString::fromUtf8(error.what()), LogLevel::warning);
    }
}

void EditProfileViewModel::editFile() {
    detached(editFileTask());
}

void EditProfileViewModel::uploadFile() {
    detached(uploadFileTask());
}

void EditProfileViewModel::confirm() {
    detached(confirmTask());
}

void EditProfileViewModel::back() {
    detached(backTask());
}

// The four task methods wrap `this` in a guarded pointer before the coroutine starts, which lets
// its body detect a deletion after an await.
QCoro::Task<void> EditProfileViewModel::editFileTask() {
    return doEditFile(QPointer<EditProfileViewModel>(this));
}

QCoro::Task<void> EditProfileViewModel::uploadFileTask() {
    return doUpload(QPointer<EditProfileViewModel>(this));
}

QCoro::Task<bool> EditProfileViewModel::confirmTask() {
    return doConfirm(QPointer<EditProfileViewModel>(this));
}

QCoro::Task<void> EditProfileViewModel::backTask() {
    return doBack(QPointer<EditProfileViewModel>(this));
}

// Takes effect once. The flag is cleared before gone() is emitted, because the opener deletes the
// model on that signal. The profile is applied on every way out, with or without a save.
void EditProfileViewModel::pageGone() {
    if (!_open) {
        return;
    }
    _open = false;
    _s.setup.autoApplyProfile();
    emit gone();
}

// Only a request to the page: `_open` stays true until pageGone() is called.
void EditProfileViewModel::close() {
    if (_open) {
        emit closeRequested();
    }
}

QCoro::Task<void> EditProfileViewModel::doEditFile(QPointer<EditProfileViewModel> self) {
    if (!alive(self)) {
        co_return;
    }
    // The disk is read only while no editor text is held, so opening the editor again shows the
    // last accepted edit and not the stored file.
    if (!self->_editorText) {
        QFile file(self->_s.files.paths.getProfilePath(QString::number(self->_profile.id)));
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) {
                self->_s.log.log(QStringLiteral("[edit-profile] profile file unreadable: ") + file.errorString(), LogLevel::warning);
                co_return;
            }
            const QByteArray bytes = file.readAll();
            QStringDecoder decode(QStringDecoder::Utf8);
            // The decoder works lazily: it is this conversion to QString that decodes the bytes.
            // With `auto` here, the error check below would run before any decoding.
            QString text = decode(bytes);
            // A file that is no UTF-8 text would be mangled by an edit: the editor stays closed.
            if (decode.hasError()) {
                self->_s.log.log(QStringLiteral("[edit-profile] profile file is not UTF-8 text"), LogLevel::warning);
                co_return;
            }
            self->_editorText = std::move(text);
        }
    }
    // A profile without a file opens an empty editor, as no text was read for it.
    QVariantMap properties{
        {QStringLiteral("title"), edit_profile_rules::editorTitle(self->_profile)},
        {QStringLiteral("initialText"), self->_editorText.value_or(QString())},
        {QStringLiteral("languages"), QStringList{QStringLiteral("yaml")}},
        {QStringLiteral("handlers"), QVariant::fromValue<QObject*>(self->_handlers)},
    };
    PageRequest request{self->_s.editorPage, std::move(properties), QString::fromLatin1(EDITOR_ROUTE)};
    const std::optional<QVariant> result = co_await self->_s.dialogs.push(std::move(request));
    // Only a string result counts as an edit; closing the editor without one leaves the pending
    // file as it was.
    if (!alive(self) || !result || result->typeId() != QMetaType::QString) {
        co_return;
    }
    const QString text = result->toString();
    self->_editorText = text;
    // Kept as UTF-8 bytes, the form in which it is saved, so the size shown counts bytes and not
    // characters: "é" counts as 2.
    self->_pendingFile = text.toUtf8();
    if (self->_fileInfo) {
        self->setFileInfo(FileInfo{self->_pendingFile->size(), self->_s.clock.now()});
    } else {
        // With no stored file there is no info to replace, but the page still has to hear that a
        // file is now pending.
        emit self->fileInfoChanged();
    }
}

QCoro::Task<void> EditProfileViewModel::saveEdit(QPointer<EditProfileViewModel> self, QPointer<EditorSession> editor,
                                                 QString text) {
    if (!alive(self)) {
        co_return;
    }
    // These are fetched before the first await, as `self` may be null after it.
    CoreController& core = self->_s.core;
    GlobalState& global = self->_s.global;
    const QString tip = self->_s.texts.tip();
    SafeRunOptions options;
    options.silence = false;
    // Captures the text by value so that the action owns what the core is asked to check.
    SafeRunner::Action<QString> validate = [&core, text] { return core.validateConfigWithData(text); };
    const std::optional<QString> error = co_await self->_s.runner.safeRun<QString>(std::move(validate), options);
    // A non-empty answer is the core's reason for refusing the text. It is shown and the editor
    // stays open, so the text can be corrected.
    if (error && !error->isEmpty()) {
        if (alive(self)) {
            MessageOptions message;
            message.title = tip;
            message.cancelable = false;
            co_await global.showMessage(*error, message);
        }
        co_return;
    }
    // The editor may have been closed while the core was checking.
    if (editor) {
        editor->closeWith(text);
    }
}

// Decides whether the editor may close: true lets it go, false keeps it open.
QCoro::Task<bool> EditProfileViewModel::leaveEditor(QPointer<EditProfileViewModel> self, QPointer<EditorSession> editor,
                                                    QString title, QString text) {
    // A text equal to the one last loaded or accepted has nothing to lose, so no question is
    // asked.
    if (!alive(self) || text == self->_editorText.value_or(QString())) {
        co_return true;
    }
    MessageOptions options;
    options.title = title;
    const std::optional<bool> answer = co_await self->_s.global.showMessage(self->_s.texts.hasCacheChange(), options);
    // Only a yes starts a save, and closing is then left to saveEdit(); any other answer lets the
    // editor go without the changes.
    if (answer == true && editor && alive(self)) {
        // The save closes the editor once the core accepts the text.
        detached(saveEdit(self, editor, text));
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> EditProfileViewModel::doUpload(QPointer<EditProfileViewModel> self) {
    if (!alive(self)) {
        co_return;
    }
    PickerService& picker = self->_s.picker;
    // pickOrThrow() turns the picker's failure result into an exception, because that is what
    // safeRun() reacts to.
    SafeRunner::Action<PickedFile> pick = [&picker] { return pickOrThrow(picker); };
    const std::optional<PickedFile> picked = co_await self->_s.runner.safeRun<PickedFile>(std::move(pick));
    if (!self || !picked || !picked->bytes) {
        co_return;
    }
    // Replaces any earlier pending file, whether it came from the editor or from the picker.
    self->_pendingFile = *picked->bytes;
    if (self->_open && self->_fileInfo) {
        self->setFileInfo(FileInfo{picked->bytes->size(), self->_s.clock.now()});
    } else {
        emit self->fileInfoChanged();
    }
}

bool EditProfileViewModel::validate() {
    const AppLocalizations& texts = _s.texts;
    // All three checks run before the result is formed, so every faulty field shows its message at
    // once. Fields that do not apply get an empty error, which also clears an old one.
    _labelError = edit_profile_rules::validateName(_label, texts);
    _urlError = hasUrl() ? edit_profile_rules::validateUrl(_url, texts) : QString();
    _intervalError = hasUrl() && _autoUpdate ? edit_profile_rules::validateInterval(_interval, texts) : QString();
    emit errorsChanged();
    return _labelError.isEmpty() && _urlError.isEmpty() && _intervalError.isEmpty();
}

// Returns false when the form stops the save, that is on a failed validation or an interval that
// does not parse. Once past that point the result is true, even if the file is then refused or the
// page closes during the question.
QCoro::Task<bool> EditProfileViewModel::doConfirm(QPointer<EditProfileViewModel> self) {
    if (!alive(self) || !self->validate()) {
        co_return false;
    }
    GlobalState& global = self->_s.global;
    const QString tip = self->_s.texts.tip();
    MessageOptions tipOnly;
    tipOnly.title = tip;
    tipOnly.cancelable = false;
    // The interval is parsed even behind a switched-off row; a text that is no number stops
    // Save visibly instead of silently.
    const std::optional<qint64> minutes = edit_profile_rules::parseMinutes(self->_interval);
    // With auto-update off, validate() skips the interval, so a text such as "abc" gets this far
    // and is caught here.
    if (!minutes) {
        co_await global.showMessage(self->_s.texts.profileAutoUpdateIntervalInvalidValidationDesc(), tipOnly);
        co_return false;
    }
    // A separate copy: `_profile` keeps the opened values, so a second Save after a refusal still
    // compares with the original URL.
    Profile edited = edit_profile_rules::edited(self->_profile, self->_label, self->_url, self->_autoUpdate, *minutes);
    const bool urlChanged = edited.url != self->_profile.url;
    // Without a pending file there are two ways: a changed URL hands the edited profile to a
    // delayed download, and an unchanged one stores it directly. With a pending file, the file is
    // saved and no download is started, even if the URL changed.
    if (!self->_pendingFile) {
        if (urlChanged) {
            // Taken out of `self` for the lambda, since the download begins after the page has
            // been asked to close.
            Clock& clock = self->_s.clock;
            ProfilesControllerExt& profiles = self->_s.profiles;
            SafeRunner::Action<void> update = [&clock, &profiles, edited] {
                return updateAfterDelay(clock, profiles, edited);
            };
            detached(self->_s.runner.safeRun<void>(std::move(update)));
        } else {
            self->_s.profiles.putProfile(edited);
        }
        self->close();
        co_return true;
    }
    // Asked only when the profile would keep updating itself from its URL. A yes stores it with
    // auto-update off; any other answer leaves it on.
    if (!edited.url.isEmpty() && edited.autoUpdate) {
        MessageOptions ask;
        ask.title = tip;
        const std::optional<bool> answer = co_await global.showMessage(self->_s.texts.profileHasUpdate(), ask);
        // If the page closed during the question, nothing is saved.
        if (!alive(self)) {
            co_return true;
        }
        if (answer == true) {
            edited.autoUpdate = false;
        }
    }
    // Copied out before the save, because the pending file may change or vanish with the model
    // during the await.
    const QByteArray bytes = *self->_pendingFile;
    ProfilesControllerExt& profiles = self->_s.profiles;
    LogSink& log = self->_s.log;
    // Carries the error out of the handler: C++ does not allow co_await inside a catch block, and
    // showing the message needs one.
    std::optional<QString> failure;
    try {
        // The file comes first: the profile is put only after saveFile() has succeeded, and in the
        // form it returned.
        const Profile saved = co_await ProfileExtension::saveFile(edited, bytes, self->_s.files);
        profiles.putProfile(saved);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        // The core refused the file (or the disk did): shown, nothing stored, the page stays.
        log.log(QStringLiteral("[edit-profile] pending file refused: ") + *failure, LogLevel::warning);
        if (alive(self)) {
            co_await global.showMessage(*failure, tipOnly);
        }
        co_return true;
    }
    if (alive(self)) {
        self->close();
    }
    co_return true;
}

QCoro::Task<void> EditProfileViewModel::doBack(QPointer<EditProfileViewModel> self) {
    if (!alive(self)) {
        co_return;
    }
    // Only a pending file leads to a question; changes to the form's texts alone are dropped
    // without one.
    if (!self->_pendingFile) {
        self->close();
        co_return;
    }
    MessageOptions ask;
    ask.title = self->_s.texts.tip();
    const std::optional<bool> answer = co_await self->_s.global.showMessage(self->_s.texts.fileIsUpdate(), ask);
    if (!alive(self)) {
        co_return;
    }
    // Leaves closing to doConfirm(), so a refused form or file keeps the page open with its
    // message. Any other answer closes the page and abandons the pending file.
    if (answer == true) {
        co_await doConfirm(self);
        co_return;
    }
    self->close();
}
