/*
 * Turns the JSON text of an installation into a Deployment. installed() locates the file and hands
 * its bytes to parse(), which throws on bad input; installed() catches that and answers with
 * defaults and a text. The digest is checked by hand in parse(), apart from the record conversion
 * of the other fields.
 */
#include "system/deployment_file.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include "common/json_parse.h"
#include "common/record.h"

namespace {
constexpr auto DIGEST_KEY = "expectedCoreDigest";
}  // namespace

namespace deployment_file {

Deployment parse(const QByteArray& text) {
    Json j = parseJson(text.toStdString());
    if (j.is_discarded() || !j.is_object()) {
        record::fail("Deployment: not a JSON object");
    }
    Deployment deployment = record::fromJson<Deployment>(j);
    if (j.contains(DIGEST_KEY) && !j[DIGEST_KEY].is_null()) {
        // Anchored at both ends, so 63 or 65 digits fail, and so does a trailing newline.
        static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]{64}\\z"));
        const Json& digest = j[DIGEST_KEY];
        if (!digest.is_string() || !hex.match(QString::fromStdString(digest.get<std::string>())).hasMatch()) {
            record::fail("Deployment.expectedCoreDigest: expected 64 hexadecimal digits");
        }
        // LoopbackHelperClient::pingHelper compares this byte for byte with the helper's answer,
        // so letter case is settled here.
        deployment.expectedCoreDigest = QByteArray::fromStdString(digest.get<std::string>()).toLower();
    }
    return deployment;
}

Deployment installed(const QString& executableDir, QString* problem) {
    QFile file(QDir(executableDir).filePath(QString::fromLatin1(FILE_NAME)));
    // An absent file is a normal case: `problem` stays untouched.
    if (!file.exists()) {
        return Deployment{};
    }
    try {
        if (!file.open(QIODevice::ReadOnly)) {
            record::fail("cannot read " + file.fileName().toStdString() + ": " + file.errorString().toStdString());
        }
        return parse(file.readAll());
    } catch (const std::exception& e) {
        if (problem) {
            *problem = QString::fromUtf8(e.what());
        }
        return Deployment{};
    }
}

}  // namespace deployment_file
