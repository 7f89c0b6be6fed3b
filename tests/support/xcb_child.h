#pragma once

#include <QtCore/QString>

// Tests that need the real X11 platform run again in a child process of the same test executable
// on the xcb platform, on an Xvfb of its own; the parent only reports the child's result. Without
// a display of its own (scripts/test runs under Xvfb) the parent skips them.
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

// How the child's scene graph draws: in software unless the case is about what only a graphics
// API draws (shader effects).
enum class XcbGraphics { software, openGl };

// Runs the current test in a child on xcb, unless this is that child.
XcbOutcome rerunOnXcb(XcbGraphics graphics = XcbGraphics::software);

#define VEMRA_RUN_ON_XCB(...)                                                           \
    do {                                                                                \
        const XcbOutcome vemraXcb = rerunOnXcb(__VA_ARGS__);                            \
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
