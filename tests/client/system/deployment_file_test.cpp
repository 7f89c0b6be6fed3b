/*
 * Writes deployment files into temporary directories and checks what deployment_file::installed
 * makes of them. Each test compares the result with a default-constructed Deployment or with
 * single fields, and looks at the problem text, which stays empty for a missing or good file and
 * names the cause for a bad one. Either way the caller gets a whole Deployment, so a bad file
 * costs its settings but never leaves a half-filled result.
 */
#include "system/deployment_file.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "common/record.h"
#include "support/test_ca.h"

namespace {

// The QFile closes when this returns, which flushes the text, so the caller can read it at once. A
// failed ASSERT_TRUE leaves only this function, not the test that called it.
void writeDeployment(const QTemporaryDir& dir, const QByteArray& text) {
    QFile file(QDir(dir.path()).filePath(QString::fromLatin1(deployment_file::FILE_NAME)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(DeploymentFile, WithoutAFileTheRepositorysDefaultsHold) {
    QTemporaryDir dir;
    QString problem;
    EXPECT_EQ(deployment_file::installed(dir.path(), &problem), Deployment{});
    EXPECT_TRUE(problem.isEmpty());
}

TEST(DeploymentFile, TheFileSetsItsFieldsAndLeavesTheOthersAtTheirDefaults) {
    QTemporaryDir dir;
    const QByteArray caPem = TestCa::instance().caPem();
    const Json j{{"helperPort", 40123},
                 {"gatewayPort", 8443},
                 {"gatewayEdgeAddress", "127.0.0.1"},
                 {"appSigningKey", std::string(64, 'a')},
                 {"extraCaCertificates", {caPem.toStdString()}},
                 {"expectedCoreDigest", std::string(64, 'B')}};
    writeDeployment(dir, QByteArray::fromStdString(j.dump()));
    QString problem;
    const Deployment deployment = deployment_file::installed(dir.path(), &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(deployment.helperPort, 40123);
    EXPECT_EQ(deployment.gatewayPort, 8443);
    EXPECT_EQ(deployment.gatewayEdgeAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(deployment.appSigningKey, QString(64, u'a'));
    // A fatal check, because front() on an empty list would be undefined.
    ASSERT_EQ(deployment.extraCaCertificates.size(), 1u);
    EXPECT_EQ(deployment.extraCaCertificates.front(), TestCa::instance().caCertificate());
    // The file holds 64 times 'B' and the field 64 times 'b', so the digest is lowercased while it
    // is read.
    EXPECT_EQ(deployment.expectedCoreDigest, QByteArray(64, 'b'));
    // Untouched fields keep the defaults.
    EXPECT_EQ(deployment.gatewayHosts, Deployment{}.gatewayHosts);
    EXPECT_EQ(deployment.probePageHost, Deployment{}.probePageHost);
}

TEST(DeploymentFile, ABadFileGivesTheDefaultsAndSaysWhy) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"{ not json", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {R"({"helperPort": "48732"})", "helperPort"},
        {R"({"helperPort": 1.5})", "helperPort"},
        {R"({"expectedCoreDigest": "abc"})", "expectedCoreDigest"},
        {R"({"extraCaCertificates": ["not a certificate"]})", "extraCaCertificates"},
    };
    // A fresh directory and problem string per case keep one bad text from influencing the next.
    // The helperPort cases are a quoted number and a fraction: neither is converted or rounded
    // into a port.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QTemporaryDir dir;
        writeDeployment(dir, c.text);
        QString problem;
        EXPECT_EQ(deployment_file::installed(dir.path(), &problem), Deployment{});
        EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << problem.toStdString();
    }
}

}  // namespace
