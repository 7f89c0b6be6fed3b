#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "models/script.h"

class AppPath;
class Clock;
class ConfigValidator;
class ProfileDownloader;

// What the file and download operations of profiles use.
struct ProfileServices {
    AppPath& paths;
    ProfileDownloader& downloader;
    ConfigValidator& validator;
    Clock& clock;
};

// A save that failed: the core rejected the configuration (its text is the message), or the
// file system refused (the platform's error).
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The profile file and the operations that download and store it. They run on the event loop;
// a failure leaves the profile record and its file as they were, and reaches the awaiting
// caller as the exception the operation names.
namespace ProfileExtension {

// The path of the profile file; the file is created empty, with missing folders, when it does
// not exist. Throws ProfileError when it cannot be created.
QString file(const Profile& profile, const AppPath& paths);

// When the profile file is missing and the profile has a URL, the result of update; otherwise
// none, without a request and without creating the file.
QCoro::Task<std::optional<Profile>> checkAndUpdateAndCopy(Profile profile, ProfileServices services);

// Downloads `url` and saves it with saveFile. The label stays when it holds more than blanks,
// else becomes the file name of the response's "content-disposition" when it holds more than
// blanks, else the decimal id; the figures come from "subscription-userinfo". Throws
// DownloadError or what saveFile throws.
QCoro::Task<Profile> update(Profile profile, ProfileServices services);

// Writes `bytes` to a fresh temporary file, has the core validate it, and replaces the profile
// file with it atomically. Answers the profile with lastUpdateDate set to now. Throws
// ProfileError with the core's text when it rejects the file (the temporary file is removed).
QCoro::Task<Profile> saveFile(Profile profile, QByteArray bytes, ProfileServices services);

// Replaces the profile file with `bytes` atomically, without validation, creating missing
// folders. Answers the profile with lastUpdateDate set to now.
QCoro::Task<Profile> saveFileDirect(Profile profile, QByteArray bytes, ProfileServices services);

}  // namespace ProfileExtension

// The file of an override script.
namespace ScriptExt {

// The full path of the script file.
QString path(const Script& script, const AppPath& paths);
// The program text (UTF-8) when the file exists; none when it does not or cannot be read.
std::optional<QString> content(const Script& script, const AppPath& paths);

}  // namespace ScriptExt
