#pragma once

#include <QtCore/QtGlobal>

class FrameGate;
class LogSink;
class Throttler;

// Stops the window's frames while the client sits hidden or minimised, and starts them again
// when it comes back. One per process, on the event loop.
class Render {
public:
    Render(Throttler& throttler, FrameGate& frames, LogSink& log);
    // Drops a pending pause.
    ~Render();
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    // Pauses frames 5 s from now, unless a pause is already pending (it keeps its time) or a
    // resume comes first. Logs "pause" when the frames stop.
    void pause();
    // Cancels a pending pause; when paused, lets frames flow again with one at once and logs
    // "resume". Nothing is logged when not paused.
    void resume();
    // Frames now, and a pause 5 s later.
    void active();

    bool isPaused() const { return _paused; }

private:
    void doPause();
    void doResume();

    Throttler& _throttler;
    FrameGate& _frames;
    LogSink& _log;
    bool _paused = false;
};
