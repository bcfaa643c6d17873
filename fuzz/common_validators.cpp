// The data-access library's checks of what CIM clients and the web
// application send: numbers, names, dates, addresses, user names and
// passwords.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "MIVArDBManagement.h"
#include "libMivarCommon/src/MIVArCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  int32_t numbers[3];
  in.Bytes(numbers, sizeof numbers);
  ValidateInputArgs(numbers[0], numbers[1], numbers[2]);

  const std::string text = in.Rest();
  ValidateDisplayName(text.c_str());
  ValidateDeploymentDate(text.c_str());

  unsigned char address[4] = {0};
  std::string ip = text;  // the parser must leave its text unchanged
  ParseIPV4Address(ip.data(), address);
  if (ip != text) __builtin_trap();

  char err[128];
  CheckUsernameValidity(text.c_str(), err);
  CheckPasswordValidity(text.c_str(), err);
  return 0;
}
