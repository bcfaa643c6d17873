// Matching of the file and member names the daemon and the providers look
// for (firmware packages, certificate archives, LUT files): their endings
// are compared without regard to case, as a USB stick's file system keeps them.
#pragma once

#include <strings.h>

#include <string_view>

// Whether text ends with ending, without regard to case.
inline bool EndsWithNoCase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() &&
         strncasecmp(text.data() + text.size() - ending.size(), ending.data(), ending.size()) == 0;
}
