// The daemon's common declarations: requesters and the register model.
#pragma once

#include "MIVArTypes.h"

typedef enum {
  WEB = 1,
  USB = 2,
  TESMAR = 3,
  USB_HOST = 4,
  SOURCE_CLIENT_CERTIFICATE = 5,
  SOURCE_SERVER_CERTIFICATE = 6,
  WSMAN = 7,
} REQUEST_SOURCE;
