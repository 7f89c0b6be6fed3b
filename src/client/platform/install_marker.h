#pragma once

// A mark that this installation was already counted, kept outside the preferences file so that
// it outlives a deleted or reset preferences store (the registry on Windows).
class InstallMarker {
public:
    virtual ~InstallMarker() = default;
    // True only when the mark is there and set; any failure to read it answers false.
    virtual bool isSet() = 0;
    // Sets the mark; a failure is ignored (the next start decides again).
    virtual void set() = 0;
};
