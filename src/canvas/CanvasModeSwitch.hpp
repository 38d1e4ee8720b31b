#pragma once
// Switching the canvas's modes, which the canvas applies to every view they change (the dock,
// the cursor shields, the cards, the running tools). Their values are CanvasInputState's.

namespace vantora {

class CanvasModeSwitch {
public:
    virtual void setAnnotationMode(bool on) = 0;
    virtual void setPanLocked(bool locked) = 0;

protected:
    ~CanvasModeSwitch() = default;
};

} // namespace vantora
