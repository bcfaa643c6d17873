// A whole simulated root (tools/mkroot.sh: folders, databases, queue key
// files) for targets that reach the daemon's stores and queues, with the
// clock scaled down. Made once per process and removed at its exit, queues
// included.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include "FuzzInput.h"
#include "TempRoot.h"

inline mivartest::TempRoot& FuzzRoot() {
  FuzzShortSleeps();
  static mivartest::TempRoot root(100000.0);
  return root;
}

// Empties a System V queue (replies nobody reads would fill it and make the
// next sender wait).
inline void FuzzDrainQueue(int id) {
  if (id < 0) return;
  struct {
    long mtype;
    unsigned char text[8192];
  } m;
  while (msgrcv(id, &m, sizeof m.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
  }
}
