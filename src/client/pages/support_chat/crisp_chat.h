#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class DialogService;
class EmbeddedWebModel;
class LogSink;
class UrlLauncher;
class WebViewRuntime;

// "https://<host>/chat/embed/?website_id=<id>": the live-support chat's embed page.
QUrl crispChatAddress(const QString& embedHost, const QString& websiteId);

// Why the deployment has no chat to show: its embed host unset or a placeholder (a ".test"
// host), or its website id the nil UUID; none when the chat is set up.
std::optional<QString> crispChatRefusal(const QString& embedHost, const QString& websiteId);

// Makes the live-support chat pages: each page gets a model of its own, so each opening makes a
// new view and loads the chat anew.
class CrispChatPages : public QObject {
    Q_OBJECT
    // The profile the chat's views keep their cache in: its name and its folder.
    Q_PROPERTY(QString profileName READ profileName CONSTANT)
    Q_PROPERTY(QString profileFolder READ profileFolder CONSTANT)

public:
    static constexpr auto PROFILE_NAME = "support";

    struct Services {
        WebViewRuntime& runtime;
        UrlLauncher& launcher;
        Clock& clock;
        LogSink& log;
        DialogService& dialogs;
        QUrl address;
        // Why there is no chat to show (see crispChatRefusal); none when there is.
        std::optional<QString> refusal;
        QString profileFolder;
    };

    explicit CrispChatPages(Services services, QObject* parent = nullptr);

    // A started model for a new chat page; the page owns it (QML takes it) and closes it when
    // it goes.
    Q_INVOKABLE QObject* create();
    // Pushes a chat page on the root navigator and returns at once.
    Q_INVOKABLE void openCrispChat();

    QString profileName() const { return QString::fromLatin1(PROFILE_NAME); }
    QString profileFolder() const { return _s.profileFolder; }

    // Loads the chat once in a page nobody sees and lets it go, so the profile's cache holds the
    // chat when the user opens it: true once loaded and let go; false at once without an
    // engine or without a chat (logged), or after 20 s without a finished load, or when the
    // load failed, or on any failure (logged). Never raises.
    QCoro::Task<bool> warmUpCrispCache();

private:
    Services _s;
};
