#pragma once

#include <QtCore/QString>

// Tests that need the real X11 platform (Xvfb under scripts/test) run again in a child process
// of the same test executable on the xcb platform; the parent only reports the child's result.
//
//   TEST(X11, Something) {
//       VEMRA_RUN_ON_XCB();
//       ... the test, on xcb ...
//   }

enum class XcbRun {
    inChild,    // this is the child on xcb: run the test
    passed,     // the child passed
    failed,     // the child failed; see output
    noDisplay,  // no X display: skip
};

struct XcbOutcome {
    XcbRun run;
    QString output;
};

// Runs the current test in a child on xcb, unless this is that child.
XcbOutcome rerunOnXcb();

#define VEMRA_RUN_ON_XCB()                                                              \
    do {                                                                                \
        const XcbOutcome vemraXcb = rerunOnXcb();                                       \
        if (vemraXcb.run == XcbRun::noDisplay) {                                        \
            GTEST_SKIP() << "no X display";                                             \
        }                                                                               \
        if (vemraXcb.run == XcbRun::failed) {                                           \
            FAIL() << "on xcb:\n" << vemraXcb.output.toStdString();                     \
        }                                                                               \
        if (vemraXcb.run == XcbRun::passed) {                                           \
            return;                                                                     \
        }                                                                               \
    } while (false)
