// The package's version file and the version rules: comparison, the Limit
// rules and the choice of the processors an update writes.
#include "MIVArFirmwareVersion.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "MIVArDebug.h"
#include "MIVArFirmwarePackage.h"
#include "MIVArFlash.h"

namespace {

// DecimalValue reads malformed text as 0 and a missing part keeps the cleared 0, so each lower
// bound must stay above 0 for GetFirmwareVersion to refuse such a date.
constexpr int kMinDay = 1, kMaxDay = 31;
constexpr int kMinMonth = 1, kMaxMonth = 12;
constexpr int kMinYear = 2013, kMaxYear = 3000;

bool Named(const xmlNode* node, const char* name) {
  return xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The value of the element's first attribute, whatever it is called; null
// when the element has none.
const char* FirstAttribute(const xmlNode* node) {
  const xmlAttr* attr = node->properties;
  if (!attr) return nullptr;
  // An attribute with an empty value has no text child. The empty string keeps it apart from null,
  // which callers take as no attribute at all.
  if (!attr->children || !attr->children->content) return "";
  return reinterpret_cast<const char*>(attr->children->content);
}

// A decimal attribute value; anything else reads as 0, which no range admits.
int DecimalValue(const xmlAttr* attr) {
  if (!attr->children || !attr->children->content) return 0;
  const char* text = reinterpret_cast<const char*>(attr->children->content);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // Refuses text without digits, trailing characters as in "12a", and overflow reported through
  // errno. The bound of 100000 either way keeps the cast to int in range.
  if (end == text || *end != '\0' || errno != 0 || v < -100000 || v > 100000) return 0;
  return static_cast<int>(v);
}

// Attribute names match in any letter case, while Named compares element names exactly. A part
// that is not given keeps the 0 set by GetFirmwareVersion.
void ReadReleaseDate(const xmlNode* node) {
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    if (xmlStrcasecmp(attr->name, reinterpret_cast<const xmlChar*>("date")) == 0)
      sReleaseDate.Date = DecimalValue(attr);
    else if (xmlStrcasecmp(attr->name, reinterpret_cast<const xmlChar*>("month")) == 0)
      sReleaseDate.Month = DecimalValue(attr);
    else if (xmlStrcasecmp(attr->name, reinterpret_cast<const xmlChar*>("year")) == 0)
      sReleaseDate.Year = DecimalValue(attr);
  }
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

// The 6-character form: product code (3), hardware digit, major digit, minor
// digit. Checked whole before any character is taken.
bool SplitPackageVersion(const char* text, FWVersion* out, int* hardware) {
  constexpr size_t kPackageFormLen = 6;
  if (!text || std::strlen(text) != kPackageFormLen) return false;
  for (size_t i = 3; i < kPackageFormLen; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  // "Q8V123" gives build "Q8V", hardware 1, major 2 and minor 3. The first three characters may be
  // anything; only the last three must be digits.
  std::memcpy(out->build, text, 3);
  out->build[3] = '\0';
  *hardware = text[3] - '0';
  out->major = text[4] - '0';
  out->minor = text[5] - '0';
  return true;
}

// The processor form "major.minor.build": the digit of the first character of
// the first two fields, the first three characters of the third. A missing
// field (or one that does not start with a digit) leaves its part unchanged.
int SplitFWVersion(const char* text, FWVersion* out) {
  if (!text) return -1;
  MIVAR_PROG("%s \n", text);
  std::string_view rest(text);
  std::string_view fields[3];
  bool present[3] = {};
  for (int i = 0; i < 3; ++i) {
    // A null data pointer marks that the previous field had no dot after it. "1.2" therefore
    // leaves the third field absent, while "1.2." makes it present but empty; both end in -1
    // below.
    if (rest.data() == nullptr) break;
    const size_t dot = rest.find('.');
    fields[i] = rest.substr(0, dot);
    present[i] = true;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  int rc = 0;
  // A bad field does not stop the loop, so the others are still taken: "x.2.A07" returns -1 but
  // sets minor to 2 and build to "A07".
  for (int i = 0; i < 2; ++i) {
    if (!present[i] || fields[i].empty() || !std::isdigit(static_cast<unsigned char>(fields[i][0]))) {
      MIVAR_ERR("xml version error ");
      rc = -1;
      continue;
    }
    (i == 0 ? out->major : out->minor) = fields[i][0] - '0';
  }
  if (!present[2] || fields[2].empty()) {
    MIVAR_ERR("xml version error ");
    return -1;
  }
  // At most three characters are copied into the zeroed array, so the build stays terminated:
  // "3.1.A07x" gives "A07" and "3.1.A7" gives "A7".
  const size_t n = std::min<size_t>(fields[2].size(), 3);
  std::memset(out->build, 0, sizeof(out->build));
  std::memcpy(out->build, fields[2].data(), n);
  return rc;
}

// One pass over the root's children fills Version and notes which entries were found, so their
// order in the file does not matter; completeness and the date are judged afterwards. On -1
// Version may be partly filled and must not be used.
int GetFirmwareVersion(const char* PackageFolder, OstrelVersion* Version) {
  // Nothing of an earlier package may survive into this one.
  std::memset(Version, 0, sizeof(*Version));
  std::memset(&sReleaseDate, 0, sizeof(sReleaseDate));
  gHardwareVersion = 0;
  const int n = std::snprintf(FilePath, sizeof(FilePath), "%s/%s", PackageFolder, MIVAR_FW_VERSION_FILE);
  // snprintf returns the length the whole path needs, so a result at or above the buffer size
  // means the path was cut and could name another file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(FilePath)) return -1;

  // XML_PARSE_NONET keeps the parser from fetching anything over the network.
  xmlDoc* doc = xmlReadFile(FilePath, nullptr, XML_PARSE_NONET);
  if (!doc) {
    MIVAR_ERR("version file unreadable %s\n", FilePath);
    return -1;
  }
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (!root || !root->children) {
    MIVAR_ERR("version file without entries %s\n", FilePath);
    xmlFreeDoc(doc);
    return -1;
  }
  bool package = false, limit = false, tesmar = false, mivar = false, date = false;
  for (const xmlNode* node = root->children; node; node = node->next) {
    // White space and comments between the entries are sibling nodes too and carry no version.
    if (node->type != XML_ELEMENT_NODE) continue;
    const char* value = FirstAttribute(node);
    if (Named(node, "PackageVersion")) {
      // The digit goes through a local, so gHardwareVersion keeps its 0 when the text is refused.
      int hardware = 0;
      package = SplitPackageVersion(value, &Version->Package, &hardware);
      if (package) gHardwareVersion = hardware;
    } else if (Named(node, "Limit")) {
      // The Limit has the same six-character form, but its hardware digit is dropped; the
      // package's own digit alone sets gHardwareVersion.
      int hardware = 0;
      limit = SplitPackageVersion(value, &Version->Limit, &hardware);
    } else if (Named(node, "Tesmar")) {
      if (value) SplitFWVersion(value, &Version->Tesmar);
      tesmar = value != nullptr;
    } else if (Named(node, "MIVAr")) {
      if (value) SplitFWVersion(value, &Version->Mivar);
      mivar = value != nullptr;
    } else if (Named(node, "ReleaseDate")) {
      ReadReleaseDate(node);
      date = true;
    }
  }
  // The values from FirstAttribute point into the document, so it is freed only after the loop has
  // split them into Version.
  xmlFreeDoc(doc);
  if (!package || !limit || !tesmar || !mivar) {
    MIVAR_ERR("version file incomplete %s\n", FilePath);
    return -1;
  }
  // The release date is optional, but once the element is present all three parts must be valid.
  // Each part is checked on its own, so day 31 passes with month 2.
  if (date && (!InRange(sReleaseDate.Date, kMinDay, kMaxDay) || !InRange(sReleaseDate.Month, kMinMonth, kMaxMonth) ||
               !InRange(sReleaseDate.Year, kMinYear, kMaxYear))) {
    MIVAR_ERR("release date out of range %d/%d/%d\n", sReleaseDate.Year, sReleaseDate.Month, sReleaseDate.Date);
    return -1;
  }
  return 0;
}

// The first differing part decides: 2.0 is newer than 1.9 whatever the builds are.
FW_VERSION_DIFF ValidateFirmwareVersion(FWVersion a, FWVersion b) {
  if (a.major != b.major) return a.major > b.major ? FW_NEWER_VERSION : FW_OLDER_VERSION;
  if (a.minor != b.minor) return a.minor > b.minor ? FW_NEWER_VERSION : FW_OLDER_VERSION;
  // Builds compare character by character, not as numbers: "A10" is older than "A9" because '1'
  // sorts before '9'.
  const int c = std::strncmp(a.build, b.build, sizeof(a.build));
  if (c == 0) return FW_SAME_VERSION;
  return c > 0 ? FW_NEWER_VERSION : FW_OLDER_VERSION;
}

// d picks the rule and must be the result of comparing the package with the installed package; any
// other value is refused. An equal version passes only when both Limits match in major, minor and
// build.
int ValidateVersionDependency(int d, OstrelVersion Package, OstrelVersion Installed) {
  switch (d) {
    case FW_SAME_VERSION: return ValidateFirmwareVersion(Package.Limit, Installed.Limit) == FW_SAME_VERSION ? 0 : -1;
    // With an installed Limit of 1.4, a package 1.3 of the same build is refused, while 1.4 itself
    // is allowed.
    case FW_OLDER_VERSION:
      // The installed Limit is the oldest version one may go back to.
      return ValidateFirmwareVersion(Package.Package, Installed.Limit) == FW_OLDER_VERSION ? -1 : 0;
    // A package whose Limit is 2.5 is refused on an installed 2.3 and allowed from 2.5 on, builds
    // being equal.
    case FW_NEWER_VERSION:
      // The package needs at least its Limit installed.
      return ValidateFirmwareVersion(Package.Limit, Installed.Package) == FW_NEWER_VERSION ? -1 : 0;
    default: return -1;
  }
}

// The installed side comes from the engine record, so this must run before UpdateDatabase stores
// the new versions there.
FW_UPDATE_PREFERENCE ValidateMIVArTesmarVersion(int d, OstrelVersion Package) {
  if (d != FW_NEWER_VERSION && d != FW_SAME_VERSION && d != FW_OLDER_VERSION) return FW_BOTH_MIVAR_AND_TESMAR;
  const OstrelVersion& installed = sMivarEngineDB.MainVersion;
  // Any difference counts, older or newer, so going back to an earlier package also writes the
  // processor concerned.
  const bool mivarDiffers = ValidateFirmwareVersion(Package.Mivar, installed.Mivar) != FW_SAME_VERSION;
  const bool tesmarDiffers = ValidateFirmwareVersion(Package.Tesmar, installed.Tesmar) != FW_SAME_VERSION;
  if (mivarDiffers && !tesmarDiffers) return FW_MIVAR_ONLY;
  if (!mivarDiffers && tesmarDiffers) return FW_TESMAR_ONLY;
  // Reached when both differ and also when neither does, so installing the same versions again
  // writes both processors.
  return FW_BOTH_MIVAR_AND_TESMAR;
}
