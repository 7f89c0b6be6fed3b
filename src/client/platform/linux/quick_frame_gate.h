#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include "platform/frame_gate.h"

class QQuickWindow;

// Holds a QQuickWindow's frames by swallowing its update requests: the scene graph renders and
// advances its animations only when one arrives. That alone leaves one gap: with the threaded
// render loop, a frame the render thread took up before the hold (the loop's animation tick asks
// for one after every frame) is still rendered and swapped after it. So holding also waits for the
// render thread to finish what it was doing. Releasing asks for a frame at once. A window attached
// while held is held too.
class QuickFrameGate final : public QObject, public FrameGate {
    Q_OBJECT

public:
    explicit QuickFrameGate(QObject* parent = nullptr);

    void attach(QQuickWindow* window);
    void hold() override;
    void release() override;

    // Update requests swallowed since the last hold.
    int swallowedRequests() const { return _swallowed; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void waitForRenderThread();

    QPointer<QQuickWindow> _window;
    bool _held = false;
    int _swallowed = 0;
};
