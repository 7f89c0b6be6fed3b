/*
 * Pins request signing, reply verification, key parsing and the reading of the machine GUID to
 * fixed values. The signing and key tests share one 32-byte key, so changing it invalidates both
 * digests written out in the first test. No test needs a network or a registry; the `reg` output
 * is passed in as text.
 */
#include "gateway/gateway_signer.h"

#include <gtest/gtest.h>

#include "platform/machine_identity.h"
#include "support/qt_printers.h"

namespace gateway_signer_test {

// The first byte is zero, so the key survives only where its length travels with it. Its hex form
// contains letters (0a to 0f, 1a to 1f), without which the upper-case key case would test nothing.
QByteArray keyBytes0To31() {
    QByteArray key;
    for (int i = 0; i < 32; ++i) {
        key.append(char(i));
    }
    return key;
}

TEST(GatewaySigner, SignsTheSevenLinesAndVerifiesTheReplyInLowerCaseOnly) {
    const QByteArray key = keyBytes0To31();
    const QString nonce = QStringLiteral("00112233445566778899aabbccddeeff");
    const QString canonical =
        GatewaySigner::canonical(QStringLiteral("{}"), nonce, QStringLiteral("/api/v1/config"), QStringLiteral("1700000000000"), 0);
    // Seven parts mean six separators; a trailing newline would give an eighth, empty part.
    EXPECT_EQ(canonical.split(u'\n').size(), 7);
    EXPECT_FALSE(canonical.endsWith(u'\n'));
    EXPECT_EQ(GatewaySigner::sign(QStringLiteral("{}"), key, nonce, QStringLiteral("/api/v1/config"),
                                  QStringLiteral("1700000000000"), 0),
              QStringLiteral("1b2928fde4be875ab86800453a46d3d8b77329d89891b3cfc3f89edcef357c8b"));

    const QByteArray reply = R"({"code":0,"msg":"ok","data":null})";
    const QString mac = QStringLiteral("2331dc7d66a1ca77cdd734ba2c7e01333cced66847974f92b777b16ca6c77e58");
    EXPECT_TRUE(GatewaySigner::verifyResponse(reply, key, QStringLiteral("1700000000123"), mac));
    // Upper case spells the same digest, yet it is refused. The next two checks change the
    // timestamp by one and drop the last of the 64 digits.
    EXPECT_FALSE(GatewaySigner::verifyResponse(reply, key, QStringLiteral("1700000000123"), mac.toUpper()));
    EXPECT_FALSE(GatewaySigner::verifyResponse(reply, key, QStringLiteral("1700000000124"), mac));
    EXPECT_FALSE(GatewaySigner::verifyResponse(reply, key, QStringLiteral("1700000000123"), mac.left(63)));
}

TEST(GatewaySigner, TheApplicationKeyIsSixtyFourLowerCaseHexDigitsOrNone) {
    const QString good = QString::fromLatin1(keyBytes0To31().toHex());
    struct Case {
        QString hex;
        bool key;
    };
    const Case cases[] = {
        {good, true},
        {QString(), false},  // the repository's placeholder
        {good.toUpper(), false},
        {good.left(62), false},
        {good + QStringLiteral("00"), false},
        {good.left(63) + u'g', false},
    };
    for (const Case& c : cases) {
        AppSecret secret(c.hex);
        const GwKey& bytes = secret.bytes();
        EXPECT_EQ(bytes != nullptr, c.key) << c.hex.toStdString();
        if (bytes) {
            EXPECT_EQ(*bytes, keyBytes0To31());
            // Compares addresses, not contents: an equal but newly parsed key would fail here.
            EXPECT_EQ(secret.bytes().get(), bytes.get());  // parsed once
        }
    }
}

TEST(MachineGuid, TheRegLineGivesTheGuidAsPrinted) {
    EXPECT_EQ(machineGuidFromRegOutput("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                                       "    MachineGuid    REG_SZ    6F9619FF-8B86-D011-B42D-00C04FC964FF\r\n\r\n"),
              QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // The value name matches, but a type other than REG_SZ gives no GUID.
    EXPECT_EQ(machineGuidFromRegOutput("    MachineGuid    REG_DWORD    0x1\r\n"), std::nullopt);
    EXPECT_EQ(machineGuidFromRegOutput(""), std::nullopt);
}

}  // namespace gateway_signer_test
