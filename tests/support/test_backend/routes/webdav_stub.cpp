/*
 * Keeps a small WebDAV tree in memory, as a map of files and a set of folders keyed by decoded
 * path. answer() decodes the path and checks the credentials, then takes the status from a
 * matching scripted entry, a refusal or handle(), which works on the tree. Each request is
 * recorded with the status it got. Tests fill and read the same tree through methods that lock the
 * mutex themselves; handle(), exists() and addFolders() rely on the caller holding it.
 */
#include "support/test_backend/routes/webdav_stub.h"

#include <QtCore/QUrl>

#include "support/test_backend/run_configuration.h"

namespace test_backend {

namespace {

// The folder above `path` ("/" for a top entry).
QString parentOf(const QString& path) {
    // "/a/b" gives "/a"; "/a" has its slash at 0 and gives "/", as does a path without any slash.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A path below the base, decoded, without a trailing "/" but for the base itself.
QString davPathOf(const QByteArray& requestPath) {
    // Cuts by length alone, so the path must begin with the base. "/My%20Docs/" below it becomes
    // "/My Docs", and the bare base becomes "/".
    QString path = QUrl::fromPercentEncoding(requestPath.mid(qsizetype(qstrlen(WebDavStub::BASE_PATH))));
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// Describes one entry and never its children. The href goes into the XML as it is, so it must
// arrive percent-encoded.
QByteArray multistatus(const QByteArray& href, bool folder) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href +
           "</d:href><d:propstat><d:prop><d:resourcetype>" + QByteArray(folder ? "<d:collection/>" : "") +
           "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

}  // namespace

// Borrows the lookup of HttpRequest, so a recorded request finds its headers just as a live one
// does.
QByteArray WebDavStub::Request::header(const QByteArray& name) const {
    HttpRequest asRead;
    asRead.headers = headers;
    return asRead.header(name);
}

void WebDavStub::setCredentials(std::optional<QPair<QByteArray, QByteArray>> credentials) {
    const std::scoped_lock lock(_mutex);
    _credentials = std::move(credentials);
}

void WebDavStub::scriptNext(const QByteArray& method, int status) {
    const std::scoped_lock lock(_mutex);
    _scripted.emplace_back(method, status);
}

// Makes the missing parent folders, where a PUT request would be answered 409. The path is stored
// as given, so it must be decoded and without a trailing "/" to match what requests ask for.
void WebDavStub::putFile(const QString& path, const QByteArray& bytes) {
    const std::scoped_lock lock(_mutex);
    addFolders(parentOf(path));
    _files.insert(path, bytes);
}

void WebDavStub::addFolder(const QString& path) {
    const std::scoped_lock lock(_mutex);
    addFolders(path);
}

std::optional<QByteArray> WebDavStub::file(const QString& path) const {
    const std::scoped_lock lock(_mutex);
    const auto found = _files.constFind(path);
    return found == _files.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
}

bool WebDavStub::hasFolder(const QString& path) const {
    const std::scoped_lock lock(_mutex);
    return _folders.contains(path);
}

QList<WebDavStub::Request> WebDavStub::requests() const {
    const std::scoped_lock lock(_mutex);
    return _requests;
}

void WebDavStub::addFolders(const QString& path) {
    // "/a/b/c" adds itself, "/a/b" and "/a"; the root ends the loop and is not inserted.
    for (QString folder = path; folder != QLatin1String("/"); folder = parentOf(folder)) {
        _folders.insert(folder);
    }
}

bool WebDavStub::exists(const QString& path) const { return _folders.contains(path) || _files.contains(path); }

Reply WebDavStub::answer(const HttpRequest& request, const RequestContext&) {
    const std::scoped_lock lock(_mutex);
    Request seen{request.method, davPathOf(request.path()), request.headers, request.body};
    // Without credentials set, every request counts as authorized; otherwise the whole header must
    // match byte for byte.
    seen.authorized = !_credentials ||
                      request.header("Authorization") == "Basic " + (_credentials->first + ':' + _credentials->second).toBase64();
    QByteArray body;
    Headers headers;
    int status = 0;
    // An entry with an empty method fits any request. The oldest fitting entry is used, once.
    const auto scripted = std::find_if(_scripted.begin(), _scripted.end(), [&](const auto& entry) {
        return entry.first.isEmpty() || entry.first == request.method;
    });
    if (scripted != _scripted.end()) {
        // Goes before both the credentials and the tree: a PUT scripted to fail stores nothing,
        // and the recorded request still tells whether it was authorized.
        status = scripted->second;
        _scripted.erase(scripted);
    } else if (!seen.authorized) {
        status = 401;
    } else {
        status = handle(request.method, seen.path, request.body, &body);
    }
    // Added by status, so a scripted 401 carries the challenge too.
    if (status == 401) {
        headers.append({QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"webdav\"")});
    }
    if (status == 207) {
        headers.append({QByteArray("Content-Type"), QByteArray("application/xml; charset=utf-8")});
    }
    seen.status = status;
    _requests.append(seen);
    return Reply::status(status, body, headers);
}

// Writes the reply body only for a PROPFIND or GET that succeeds; other outcomes leave it empty.
int WebDavStub::handle(const QByteArray& method, const QString& path, const QByteArray& body, QByteArray* replyBody) {
    if (method == "PROPFIND") {
        if (!exists(path)) {
            return 404;
        }
        *replyBody = multistatus(QByteArray(BASE_PATH) + QUrl::toPercentEncoding(path, "/"), _folders.contains(path));
        return 207;
    }
    if (method == "MKCOL") {
        if (exists(path)) {
            return 405;
        }
        if (!_folders.contains(parentOf(path))) {
            return 409;
        }
        _folders.insert(path);
        return 201;
    }
    if (method == "PUT") {
        if (_folders.contains(path)) {
            return 405;
        }
        if (!_folders.contains(parentOf(path))) {
            return 409;
        }
        // Asked before the insert, after which the file would always be there: 204 for a replaced
        // file, 201 for a new one.
        const bool replaced = _files.contains(path);
        _files.insert(path, body);
        return replaced ? 204 : 201;
    }
    if (method == "GET") {
        // Looks among files only, so a GET of a folder is answered 404.
        const auto found = _files.constFind(path);
        if (found == _files.constEnd()) {
            return 404;
        }
        *replyBody = *found;
        return 200;
    }
    return 405;
}

void WebDavStub::configure(const Json& configuration) {
    if (configuration.contains("user")) {
        // The password is read only along with a user and is empty when left out.
        setCredentials(QPair<QByteArray, QByteArray>(QByteArray::fromStdString(configuration.at("user").get<std::string>()),
                                                     QByteArray::fromStdString(configuration.value("password", ""))));
    }
    const Json files = configuration.value("files", Json::object());  // items() must not outlive it
    for (const auto& [path, text] : files.items()) {
        // Brings its parent folders along, so "folders" is needed only for those without files.
        putFile(QString::fromStdString(path), QByteArray::fromStdString(text.get<std::string>()));
    }
    for (const auto& folder : configuration.value("folders", Json::array())) {
        addFolder(QString::fromStdString(folder.get<std::string>()));
    }
}

}  // namespace test_backend
