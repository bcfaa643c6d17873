// The connection the stand-in roads of the seams share: a Unix SOCK_SEQPACKET
// socket connected to the stand-in listening at a path. Inside the platform
// library only.
#pragma once

#include <string>

namespace platform {

// A connected descriptor (close-on-exec), or -1 with errno set (ENAMETOOLONG
// for a path the socket address cannot hold). timeoutS above 0 bounds each
// send and receive on it to that many seconds (wall time); 0 leaves them
// unbounded.
int ConnectSeqPacket(const std::string& path, int timeoutS);

}  // namespace platform
