#pragma once

#include <sys/types.h>

#include <string>

namespace orbis::demo {

// Whether the process has ended: gone, or a zombie its parent has not reaped yet. A killed
// openvpn closes its sockets a moment before this holds.
bool processEnded(pid_t pid);

// The start time of a process (field 22 of /proc/PID/stat), as the world records it; "" when gone.
std::string startTime(pid_t pid);

// The pid of the process listening on TCP `address`:`port` in the network namespace; 0 when none.
pid_t tcpListener(const std::string& networkNamespace, const std::string& address, int port);

}  // namespace orbis::demo
