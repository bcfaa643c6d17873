// Installation settings of the daemon: values that differ between installations
// (the factory-default administrator password, the network time server) live in
// "/etc/mivar/mivar.conf" ("key=value" lines, '#' comments) instead of the code.
// A key that is absent takes its factory value.
#pragma once

#include <string>

#define MIVAR_SETTINGS_FILE "/etc/mivar/mivar.conf"

// Factory-default password of the built-in account "Admin".
#define MIVAR_SETTING_ADMIN_DEFAULT_PASSWORD "AdminDefaultPassword"
#define MIVAR_DEFAULT_ADMIN_PASSWORD "Velmorisca"

// Group of the daemon's peers (the web application, the CIM object manager and
// its providers): the queues and the files they share with the daemon belong
// to it.
// (MIVAR_DEFAULT_PEER_GROUP, in MIVArSafeFiles.h, when the key is absent.)
#define MIVAR_SETTING_PEER_GROUP "PeerGroup"

// The value of a setting, or defaultValue when the file or key is absent.
std::string MivarSetting(const char* key, const char* defaultValue);
