#pragma once

#include <qcoro/qcorotask.h>

class Clock;

// Loopback port checks of the mixed port: whether a port can be bound, which port the system
// would give, and whether something accepts connections on a port.
namespace port_probe {

// Binds 127.0.0.1:port for listening and closes it at once: true when the bind worked. Ports
// outside 1..65535 are taken without a bind.
bool isPortFree(int port);
// Binds 127.0.0.1 with a port the system picks, closes it and answers the port; throws
// std::runtime_error when nothing can be bound.
int systemAssignedPort();
// A TCP connection to 127.0.0.1:port that succeeds within 400 ms (the socket is closed at once);
// any failure answers false.
QCoro::Task<bool> probePortListening(Clock& clock, int port);

}  // namespace port_probe
