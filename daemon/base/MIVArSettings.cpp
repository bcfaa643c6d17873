// Installation settings, read from the rooted settings file at each use so a
// changed file takes effect without a restart.
#include "MIVArSettings.h"

#include <fstream>

#include "platform/paths.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string MivarSetting(const char* key, const char* defaultValue) {
  std::ifstream in(platform::RootedPath(MIVAR_SETTINGS_FILE));
  std::string line;
  while (in && std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(t.substr(0, eq)) == key) return Trim(t.substr(eq + 1));
  }
  return defaultValue ? defaultValue : "";
}
