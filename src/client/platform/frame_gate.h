#pragma once

// The toolkit's production of frames for the client's window.
class FrameGate {
public:
    virtual ~FrameGate() = default;
    // From now on no frame is produced and animations do not advance. Calling it again
    // changes nothing.
    virtual void hold() = 0;
    // Frames flow again, and one is produced at once.
    virtual void release() = 0;
};
