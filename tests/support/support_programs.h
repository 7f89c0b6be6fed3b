#pragma once

#include <QtCore/QString>

// Programs the build makes for tests to start.

// The crash-guard stand-in (guard_stub.cpp). Copy it to where the client looks for the guard.
QString guardStubPath();
