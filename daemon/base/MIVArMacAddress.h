// The hardware address of the management processor's network port "eth0", as
// the store's group 4 rows and the link's reports give it: a fact of the
// machine every module may read.
#pragma once

#include "MIVArTypes.h"

// The management processor's network port.
#define MIVAR_ETH_IFNAME "eth0"

// The hardware address of eth0 into mac[6] (unchanged on failure). 0 or -1;
// callers may ignore the result.
int GetMacAddress(UINT8* mac);
