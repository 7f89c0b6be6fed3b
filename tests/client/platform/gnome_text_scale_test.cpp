/*
 * Checks that the text scale is taken from the gsettings command, read once, and replaced by 1.0
 * when the answer is unusable or the command is missing. A shell script in a temporary directory
 * plays the command.
 */
#include "platform/linux/gnome_text_scale.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts a stand-in "gsettings" first on PATH for the life of the object.
class FakeGsettings {
public:
    // PATH is replaced, not extended, so an installed gsettings cannot be found. The scripts still
    // run because they name /bin/sh in full and use only shell builtins.
    FakeGsettings() : _oldPath(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(_dir.path())); }
    ~FakeGsettings() { qputenv("PATH", _oldPath); }
    FakeGsettings(const FakeGsettings&) = delete;
    FakeGsettings& operator=(const FakeGsettings&) = delete;

    // The script body after the shebang line.
    void answer(const QByteArray& body) {
        QFile script(QDir(_dir.path()).filePath(QStringLiteral("gsettings")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + body + "\n");
        // The file must be closed before it is run, since Linux refuses to execute a file that is
        // open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir _dir;
    QByteArray _oldPath;
};

TEST(GnomeTextScale, ReadsTheFactorOnceAndFallsBackToOne) {
    struct Case {
        const char* script;
        double factor;
    };
    // The first script answers only if the key is its third argument. The last prints a valid
    // number but fails, so the exit code outweighs the output.
    const std::vector<Case> cases = {
        {"[ \"$3\" = text-scaling-factor ] && echo 1.25", 1.25},
        {"echo garbage", 1.0},
        {"echo 0", 1.0},
        {"echo -2", 1.0},
        {"echo 1.5; exit 1", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FakeGsettings gsettings;
        gsettings.answer(c.script);
        GnomeTextScale scale;
        EXPECT_DOUBLE_EQ(scale.factor(), c.factor);
        gsettings.answer("echo 2.0");
        EXPECT_DOUBLE_EQ(scale.factor(), c.factor);  // the first reading stands
    }
}

TEST(GnomeTextScale, NoGsettingsIsNormalSize) {
    FakeGsettings emptyPath;  // nothing named gsettings on PATH
    GnomeTextScale scale;
    EXPECT_DOUBLE_EQ(scale.factor(), 1.0);
}

}  // namespace
