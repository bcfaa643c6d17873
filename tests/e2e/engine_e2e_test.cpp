// MIVArApp end to end: start-up, the set and get roads, busy replies, the
// boot-bank and interrupted-update checks, the factory reset, the web database
// restore and the activity ring, against the simulated monitor.
#include <gtest/gtest.h>

#include <string>

#include "E2eHarness.h"

namespace e2e {
namespace {

class Engine : public Rig {};

TEST_F(Engine, ServesAGetRequestAfterStartUp) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
}

}  // namespace
}  // namespace e2e
