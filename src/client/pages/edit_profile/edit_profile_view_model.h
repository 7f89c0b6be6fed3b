#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "models/view_state.h"
#include "storage/profile_files.h"

class AppLocalizations;
class AppPath;
class Clock;
class CoreController;
class DialogService;
class EditorHandlers;
class EditorSession;
class GlobalState;
class LogSink;
class PickerService;
class ProfilesControllerExt;
class SafeRunner;
class SetupControllerExt;

// The edit-profile page's state and steps: the form (name, and for a URL profile its URL, auto
// update and interval), the file row, the text last edited in the code editor, the pending file
// Save will write, the leave decisions and the save branches. The page shows it and reports its
// going with pageGone(); steps that end after that change nothing. Nothing is stored before
// Save.
class EditProfileViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the edit-profile opener")
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY formChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY formChanged)
    Q_PROPERTY(QString interval READ interval WRITE setInterval NOTIFY formChanged)
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate NOTIFY formChanged)
    // Whether the profile as opened has a URL: the URL, switch and interval rows show.
    Q_PROPERTY(bool hasUrl READ hasUrl CONSTANT)
    Q_PROPERTY(QString labelError READ labelError NOTIFY errorsChanged)
    Q_PROPERTY(QString urlError READ urlError NOTIFY errorsChanged)
    Q_PROPERTY(QString intervalError READ intervalError NOTIFY errorsChanged)
    Q_PROPERTY(bool hasFileInfo READ hasFileInfo NOTIFY fileInfoChanged)
    // Size, "  ·  " and age of the profile's file (or of the pending file).
    Q_PROPERTY(QString fileInfoText READ fileInfoText NOTIFY fileInfoChanged)
    Q_PROPERTY(bool hasPendingFile READ hasPendingFile NOTIFY fileInfoChanged)

public:
    struct Services {
        const AppLocalizations& texts;
        Clock& clock;
        GlobalState& global;
        DialogService& dialogs;
        SafeRunner& runner;
        CoreController& core;
        ProfilesControllerExt& profiles;
        SetupControllerExt& setup;
        PickerService& picker;
        ProfileServices files;
        LogSink& log;
        // The code editor page, pushed by URL.
        QUrl editorPage;
    };

    EditProfileViewModel(Services services, Profile profile, QObject* parent = nullptr);
    ~EditProfileViewModel() override;

    const QString& label() const { return _label; }
    void setLabel(const QString& text);
    const QString& url() const { return _url; }
    void setUrl(const QString& text);
    const QString& interval() const { return _interval; }
    void setInterval(const QString& text);
    bool autoUpdate() const { return _autoUpdate; }
    void setAutoUpdate(bool on);
    bool hasUrl() const { return !_profile.url.isEmpty(); }
    const QString& labelError() const { return _labelError; }
    const QString& urlError() const { return _urlError; }
    const QString& intervalError() const { return _intervalError; }
    bool hasFileInfo() const { return _fileInfo.has_value(); }
    QString fileInfoText() const;
    const std::optional<FileInfo>& fileInfo() const { return _fileInfo; }
    bool hasPendingFile() const { return _pendingFile.has_value(); }
    const std::optional<QByteArray>& pendingFile() const { return _pendingFile; }
    const std::optional<QString>& editorText() const { return _editorText; }
    const Profile& profile() const { return _profile; }
    bool isOpen() const { return _open; }

    // The Edit chip: opens the code editor on the profile's file.
    Q_INVOKABLE void editFile();
    // The Upload chip: a picked file becomes the pending file.
    Q_INVOKABLE void uploadFile();
    // Save.
    Q_INVOKABLE void confirm();
    // A back request.
    Q_INVOKABLE void back();
    // The page has gone: re-applies the current profile when its set-up changed.
    Q_INVOKABLE void pageGone();

    // The steps behind the entries above, awaitable for tests. Save answers whether it got
    // through validation.
    QCoro::Task<void> editFileTask();
    QCoro::Task<void> uploadFileTask();
    QCoro::Task<bool> confirmTask();
    QCoro::Task<void> backTask();

signals:
    void formChanged();
    void errorsChanged();
    void fileInfoChanged();
    // The page closes (without a result).
    void closeRequested();
    // The page has gone (pageGone).
    void gone();

private:
    static QCoro::Task<void> doEditFile(QPointer<EditProfileViewModel> self);
    static QCoro::Task<void> doUpload(QPointer<EditProfileViewModel> self);
    static QCoro::Task<bool> doConfirm(QPointer<EditProfileViewModel> self);
    static QCoro::Task<void> doBack(QPointer<EditProfileViewModel> self);
    static QCoro::Task<void> saveEdit(QPointer<EditProfileViewModel> self, QPointer<EditorSession> editor, QString text);
    static QCoro::Task<bool> leaveEditor(QPointer<EditProfileViewModel> self, QPointer<EditorSession> editor,
                                         QString title, QString text);
    static bool alive(const QPointer<EditProfileViewModel>& self) { return self && self->_open; }

    void updateFileInfo();
    void setFileInfo(std::optional<FileInfo> info);
    bool validate();
    void close();

    Services _s;
    Profile _profile;
    QString _label;
    QString _url;
    QString _interval;
    bool _autoUpdate;
    QString _labelError;
    QString _urlError;
    QString _intervalError;
    std::optional<FileInfo> _fileInfo;
    std::optional<QString> _editorText;
    std::optional<QByteArray> _pendingFile;
    bool _open = true;
    EditorHandlers* _handlers = nullptr;
};
