// The BrevikCal file: "brevikcal.xml" in the root of a USB stick defines a
// calibration, a LUT upload or a LUT download. It is read with libxml2 into
// sBrevikCalXmlData, checked (defaults filled in place), and its target copied
// into the working preset the jobs send to the scaler.
//
// Everything in the file is outside input: counts are checked before anything
// is filled or allocated, integers saturate instead of wrapping into range,
// names and folders that become paths keep to safe file-name characters, and
// coordinates and luminances that the preset record cannot hold are refused.
#include "MIVArBrevikCal.h"
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArLUTFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "MIVArCalibPeers.h"
#include "MIVArColorMath.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTHandler.h"
#include "MIVArNames.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "platform/clock.h"
#include "platform/paths.h"

// Shared by all stages: the parse functions fill it, ValidateBrevikCalXML puts in defaults and
// converts coordinates in place, and ReadXmlValues copies from it. They must run in that order,
// because the copy narrows fields without checking their ranges again.
BrevikCalXmlData sBrevikCalXmlData;
// Once a validation_pattern element parses, this holds exactly ValidationLimit entries. A parse
// that gets as far as a root element empties it first, and so does a pattern whose valid_rgb
// elements do not match the stated count.
std::vector<MeasureSet> ValidRGB;

namespace {

namespace fs = std::filesystem;

constexpr int kCopyPauseMs = 1;
// Matches the 0xFF fill of the reset: a 16-bit field with all bits set reads as -1. An explicit
// "-1" in the file is therefore taken as not given too.
constexpr int16_t kNotGiven = -1;

// ---- Attribute reading ----

bool NameIs(const xmlNode* node, const char* name) {
  return node->name != nullptr && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}
bool AttrIs(const xmlAttr* a, const char* name) {
  return a->name != nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0;
}

// The attribute's text; false when it has none (such an attribute is ignored).
// Only its text is read: a reference is never expanded (the document has no
// DTD to declare one, see ReadBrevikCalDocument).
bool AttrText(const xmlAttr* a, std::string* out) {
  out->clear();
  for (const xmlNode* c = a->children; c != nullptr; c = c->next)
    if (c->type == XML_TEXT_NODE && c->content != nullptr) out->append(reinterpret_cast<const char*>(c->content));
  // An attribute such as num="" counts as absent, so its field keeps the not-given value of the
  // reset instead of becoming 0.
  return !out->empty();
}

// Decimal, leading part only ("12x" is 12, "x" is 0); saturated to the 16-bit
// field so a huge count or luminance cannot wrap into an accepted value.
int16_t ToShort(const std::string& text) {
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  // strtol itself stops at the ends of long, and this narrows further. "65539" gives 32767, which
  // LutLimitInRange refuses; a plain cast would wrap it to 3, a valid entry count.
  if (v > SHRT_MAX) v = SHRT_MAX;
  if (v < SHRT_MIN) v = SHRT_MIN;
  return static_cast<int16_t>(v);
}

// Single precision, as the file's coordinates and gammas are read.
double ToFloat(const std::string& text) { return static_cast<double>(std::strtof(text.c_str(), nullptr)); }

bool IsTrue(const std::string& text) { return strcasecmp(text.c_str(), "true") == 0; }
bool IsFactory(const std::string& text) { return strcasecmp(text.c_str(), "factory") == 0; }

// Stores text into a fixed field of Size bytes (NUL-terminated when shorter);
// a longer text is not stored, the field stays as it was.
void StoreName(const std::string& text, char* field, size_t size) {
  // A text of exactly size bytes is stored and leaves no room for a NUL. Whoever reads such a
  // field must bound the length, as FieldLength does, and not treat it as a C string.
  if (text.size() > size) return;
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size());
}

size_t FieldLength(const char* field, size_t size) { return strnlen(field, size); }

xmlNode* FirstElement(xmlNode* node) {
  // The blanks and line breaks between tags are text nodes in libxml2, and comments are nodes as
  // well, so the walk has to step over everything that is not an element.
  for (xmlNode* c = node ? node->children : nullptr; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}
xmlNode* NextElement(xmlNode* node) {
  for (xmlNode* c = node->next; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// The value of the element's first attribute (false when it has none, or it
// has no value).
bool FirstAttrValue(xmlNode* node, std::string* out) {
  // Goes by position and not by name: whichever attribute is written first in the tag supplies the
  // value.
  return node->properties != nullptr && AttrText(node->properties, out);
}

// "entries" as the first attribute gives the count; no attribute gives 1.
void ReadEntries(xmlNode* node) {
  // With a first attribute other than "entries", or an empty one, the limit stays as it was. After
  // the reset that is -1, which LutLimitInRange refuses, so a misspelt count is an error while a
  // tag without attributes means one entry.
  if (node->properties == nullptr) {
    sBrevikCalXmlData.LutDetailsLimit = 1;
    return;
  }
  std::string v;
  if (AttrIs(node->properties, "entries") && AttrText(node->properties, &v))
    sBrevikCalXmlData.LutDetailsLimit = ToShort(v);
}

bool LutLimitInRange() {
  return sBrevikCalXmlData.LutDetailsLimit >= 1 && sBrevikCalXmlData.LutDetailsLimit <= MAX_LUT_ENTRIES;
}

// Fills the primaries of one point attribute; false for another attribute.
bool ReadPoint(const xmlAttr* a, const std::string& v, PrimaryDetails* p) {
  struct Point {
    const char* name;
    size_t offset;  // of the double in the packed record
  };
  // The coordinates are addressed by byte offset because the record is packed: a double in it may
  // be misaligned, so it is written with memcpy and not through a double pointer. "gy", for
  // example, goes to the offset of Green plus that of y.
  static constexpr size_t kX = offsetof(xyChromaticity, x), kY = offsetof(xyChromaticity, y);
  static const Point points[] = {
      {"rx", offsetof(PrimaryDetails, Red) + kX},        {"ry", offsetof(PrimaryDetails, Red) + kY},
      {"gx", offsetof(PrimaryDetails, Green) + kX},      {"gy", offsetof(PrimaryDetails, Green) + kY},
      {"bx", offsetof(PrimaryDetails, Blue) + kX},       {"by", offsetof(PrimaryDetails, Blue) + kY},
      {"wx", offsetof(PrimaryDetails, WhitePoint) + kX}, {"wy", offsetof(PrimaryDetails, WhitePoint) + kY}};
  for (const Point& pt : points) {
    if (AttrIs(a, pt.name)) {
      const double d = ToFloat(v);
      std::memcpy(reinterpret_cast<char*>(p) + pt.offset, &d, sizeof d);
      return true;
    }
  }
  // Names are compared with case, which is all that separates "wY", the white luminance as an
  // integer, from "wy", the white point's y coordinate in the table above.
  if (AttrIs(a, "wY")) {
    p->Luminance = ToShort(v);
    return true;
  }
  if (AttrIs(a, "use_uv")) {
    // Only "true", in any case, gives 1; a value such as "1" or "yes" gives 0. An absent attribute
    // leaves -1, which validation turns into 0.
    p->UseUV = IsTrue(v) ? 1 : 0;
    return true;
  }
  return false;
}

// ---- Validation helpers ----

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Letters, digits and blanks stay; anything else becomes '.'. A name that is
// then "." or ".." could walk out of a folder once it is part of a path.
int CleanPresetName(char* name) {
  // The name is rewritten in place and need not be NUL-terminated, so the length is bounded by the
  // field. "P3/D65" becomes "P3.D65", and an empty name is refused.
  const size_t len = FieldLength(name, PRESET_NAME_LEN);
  if (len < 1 || len > PRESET_NAME_LEN) return -1;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ';
    if (!keep) name[i] = '.';
  }
  // Tested after the replacement, because harmless-looking input can turn into a dot name: "#/"
  // has become ".." by now.
  const std::string_view n(name, len);
  return n == "." || n == ".." ? -1 : 0;
}

// A folder named in the file becomes part of a stick path: one safe path
// component, 1 to 39 characters.
bool SafeFolder(const char* folder) {
  const size_t len = FieldLength(folder, LUT_FOLDER_LEN);
  if (len < 1 || len > static_cast<size_t>(MAX_FOLDER_CHARS)) return false;
  // A folder is refused rather than altered: it passes only when SafePathComponent gives it back
  // unchanged.
  const std::string f(folder, len);
  return SafePathComponent(f) == f;
}

// The white luminance must fit the preset record's 8-bit field (-1: not given).
bool LuminanceFits(const PrimaryDetails& p) {
  return p.Luminance == kNotGiven || InRange(p.Luminance, 0, MAX_STORED_LUMINANCE);
}

std::string StickRoot() {
  // The bus number is asked for on each call, and the path is returned unrooted. Callers pass it
  // through platform::RootedPath, except where gCheckLutFolder takes the fixed path.
  const int bus = gStickBusNumber();
  return std::string(BREVIK_STICK_PREFIX) + std::to_string(bus) + "/";
}

// The kinds of file a LUT folder holds, by the end of their names.
bool IsLutFolderFile(std::string_view name, uint64_t* bound) {
  // The bound is written only on a match. The endings are compared without case, so "a_prelut.TXT"
  // counts as a PreLUT file with the LUT bound.
  struct Kind {
    std::string_view ending;
    uint64_t bound;
  };
  static constexpr Kind kKinds[] = {
      {"PreLUT.txt", LUT_FILE_MAX_BYTES}, {"PostLUT.txt", LUT_FILE_MAX_BYTES}, {"3x3.txt", MATRIX_FILE_MAX_BYTES}};
  for (const Kind& k : kKinds)
    if (EndsWithNoCase(name, k.ending)) {
      *bound = k.bound;
      return true;
    }
  return false;
}

// Copies the LUT files of the stick's folder (regular files of the kinds a
// LUT folder holds, each within its bound) into the working folder. The
// stick is walked from its mount point and links on it are never followed;
// the room is checked first, and a refusal removes what was copied.
int CopyTextEntries(const std::string& stickRoot, const std::string& folder, const std::string& work) {
  UniqueFd from(OpenFolderBelow(stickRoot, folder, false));
  UniqueFd to(OpenRootFolder(work));
  if (!from.ok() || !to.ok()) return -1;
  std::vector<std::string> names;
  {
    // The listing gets its own descriptor, since closedir closes the one given to fdopendir, while
    // the copies below still need the first one open.
    const int listed = ::openat(from.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (d == nullptr) {
      // When fdopendir fails it has not taken over the descriptor, so it is closed here.
      if (listed >= 0) ::close(listed);
      return -1;
    }
    uint64_t bound = 0;
    // Names that begin with a dot are skipped, which drops "." and ".." along with hidden files.
    // Files of other kinds are passed over without an error.
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && IsLutFolderFile(e->d_name, &bound)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // The room is judged by the fixed bound for a whole folder, not by the real sizes, so it is
  // settled before the first byte is written. A fourth matching file refuses the whole folder
  // rather than being left out.
  if (names.size() > 3 || !HasFreeSpace(to.get(), LUT_FOLDER_MAX_BYTES)) {
    MIVAR_ERR("LUT folder refused: %zu files or no room for them\n", names.size());
    return -1;
  }
  std::vector<std::string> copied;
  for (const std::string& name : names) {
    uint64_t bound = 0;
    IsLutFolderFile(name, &bound);
    if (CopyRegularFileAt(from.get(), name, bound, to.get(), name) != 0) {
      MIVAR_ERR("LUT file refused: %s (%s)\n", name.c_str(), std::strerror(errno));
      // Only names this call has finished copying are removed; other files in the working folder
      // are left alone.
      for (const std::string& c : copied) ::unlinkat(to.get(), c.c_str(), 0);
      return -1;
    }
    copied.push_back(name);
  }
  return 0;
}

// A luminance that was not given (-1) is stored as 0, so the preset record does not tell the two
// apart.
uint8_t ToStoredLuminance(int16_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > MAX_STORED_LUMINANCE ? MAX_STORED_LUMINANCE : v));
}

// Thousandths, rounded to the nearest: 0.3127 gives 312.7 and is stored as 313. Not-a-number
// becomes 0 and large values stop at the 16-bit limits, because converting a floating value that
// does not fit is undefined.
int16_t Times1000(double v) {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v * 1000.0);
  if (r > SHRT_MAX) return SHRT_MAX;
  if (r < SHRT_MIN) return SHRT_MIN;
  return static_cast<int16_t>(r);
}

// Tenths in one byte: 2.2 is stored as 22, and 30 would be 300 and is held at 255. A gamma that
// was not given is not-a-number after the reset and is stored as 0, as is a negative one.
uint8_t GammaTimes10(float g) {
  if (!std::isfinite(g) || g <= 0.0f) return 0;
  const long r = std::lround(static_cast<double>(g) * 10.0);
  return static_cast<uint8_t>(r > 255 ? 255 : r);
}

// Expects a record that has passed validation, with its points already in xy. Nothing is refused
// here: values that do not fit are clamped by the helpers.
void CopyTarget(const PrimaryDetails& p, ColorSpacePresets* out) {
  out->RedXY = XY{Times1000(p.Red.x), Times1000(p.Red.y)};
  out->GreenXY = XY{Times1000(p.Green.x), Times1000(p.Green.y)};
  out->BlueXY = XY{Times1000(p.Blue.x), Times1000(p.Blue.y)};
  out->WhitePointXY = XY{Times1000(p.WhitePoint.x), Times1000(p.WhitePoint.y)};
  out->Luminance = ToStoredLuminance(p.Luminance);
  float gamma;
  std::memcpy(&gamma, &p.Gamma, sizeof gamma);
  out->GammaValue = GammaTimes10(gamma);
}

}  // namespace

// ---- Reset and parse ----

void IntializeBrevikcalXMLVariables(void) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  // Marks every field as not given in one go: 16-bit fields read -1, and floats and doubles read
  // not-a-number, which ValidatePrimaries refuses. The flags and names are zeroed afterwards,
  // since 0xFF would make each tag look found and each name look full.
  std::memset(&d, 0xFF, sizeof d);
  std::memset(&d.sBrevikCalXmlStatus, 0, sizeof d.sBrevikCalXmlStatus);
  std::memset(d.PresetName, 0, sizeof d.PresetName);
  for (LutDetails& e : d.sLutDetails) {
    std::memset(e.PresetName, 0, sizeof e.PresetName);
    std::memset(e.Folder, 0, sizeof e.Folder);
  }
}

int ParseBrevikCalXML(void) {
  const std::string path = platform::RootedPath(StickRoot() + BREVIKCAL_FILE_NAME);
  return ParseBrevikCalXMLFile(path.c_str());
}

namespace {

// A BrevikCal file needs neither a DTD nor entities: the parse stops at a
// document type declaration, before any declaration in it is read.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  // libxml2 hands its callbacks the parser context by default, hence the cast. Clearing wellFormed
  // makes the read give up the document, and xmlStopParser leaves the error code that
  // ReadBrevikCalDocument checks to tell a refusal from a plain syntax error.
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// The document of a file's text, read without network access; nullptr when
// it is no well-formed document or declares a document type.
xmlDoc* ReadBrevikCalDocument(const std::string& text, const char* path) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  // Must be set before the read, as the parser calls it on reaching the DOCTYPE. It replaces the
  // default handler, which would attach the subset to the document.
  ctxt->sax->internalSubset = RefuseDocumentType;
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  // The error code lives in the context, so it is read before the context is freed. The subset
  // test is a second check on a document that was returned all the same.
  const bool refused = ctxt->errNo == XML_ERR_USER_STOP || (doc != nullptr && (doc->intSubset || doc->extSubset));
  xmlFreeParserCtxt(ctxt);
  if (refused) {
    MIVAR_ERR("brevikcal.xml declares a document type or entities, refused %s\n", path);
    if (doc) xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace

// Returns 0 when the elements were read, which does not yet mean that the values are usable:
// ValidateBrevikCalXML decides that. A file that is missing, refused, empty or malformed gives -1.
int ParseBrevikCalXMLFile(const char* Path) {
  // Only a regular file within its bound: a FIFO or a device node on the
  // stick must not hold the job, a link must not bring in another file.
  std::string text;
  if (Path != nullptr) {
    const std::string path(Path);
    const size_t slash = path.rfind('/');
    // The slash is kept in the folder part, so a file directly under the root gives "/" and not an
    // empty name. For a bare name the folder is "."; slash + 1 then wraps to 0 below and the whole
    // path is used as the file name.
    UniqueFd folder(OpenRootFolder(slash == std::string::npos ? "." : path.substr(0, slash + 1)));
    if (!folder.ok() || ReadRegularFileAt(folder.get(), path.substr(slash + 1), BREVIKCAL_FILE_MAX_BYTES, &text) != 0)
      text.clear();
  }
  xmlDoc* doc = text.empty() ? nullptr : ReadBrevikCalDocument(text, Path);
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) {
    MIVAR_ERR("error: could not parse file %s\n", Path ? Path : "");
    if (doc) xmlFreeDoc(doc);
    return -1;
  }
  // The reset comes only once a root element exists, so an unreadable file leaves the values of
  // the previous parse in place. It must precede the elements, because attributes they leave out
  // count on the not-given values.
  IntializeBrevikcalXMLVariables();
  ValidRGB.clear();
  int status = 0;
  for (xmlNode* c = FirstElement(root); c != nullptr; c = NextElement(c)) {
    status = ParseBrevikcalXmlTag(c);
    // Stops at the first element that fails, with the fields of the earlier ones already filled
    // in. After -1 the data must not be used.
    if (status == -1) break;
  }
  xmlFreeDoc(doc);
  return status;
}

// Sends one child of the root to its reader. The found flags are mostly set before the content is
// read, so they say that a tag was present, not that it was valid. Unknown tags return 0 and are
// ignored.
int ParseBrevikcalXmlTag(xmlNode* Node) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  BrevikCalXmlStatus& s = d.sBrevikCalXmlStatus;
  std::string v;
  if (NameIs(Node, "upload_lut")) {
    s.UploadTagFound = 1;
    return UpdateUploadLUTdetailsfromXML(Node);
  }
  if (NameIs(Node, "download_lut")) {
    s.DownloadTagFound = 1;
    return UpdateDownloadLUTDetailsfromXML(Node);
  }
  if (NameIs(Node, "target_primaries")) {
    s.TargetPrimariesFound = 1;
    return UpdateColorPrimaryDetailsfromXML(Node, &d.TargetPrimaries);
  }
  if (NameIs(Node, "external_primaries")) {
    s.ExternalPrimariesFound = 1;
    UpdateColorPrimaryDetailsfromXML(Node, &d.ExternalPrimaries);
    int lum = 0;
    // The luminance comes from the colour space database and replaces any "wY" in this element.
    // The lookup uses the PresetNum read so far, so the preset element has to stand before this
    // one in the file; until then the number is -1. A failed lookup gives 0.
    if (RetrieveLuminanceColorspaceDB(&lum, d.PresetNum) != 0) lum = 0;
    d.ExternalPrimaries.Luminance = static_cast<int16_t>(lum);
    return 0;
  }
  if (NameIs(Node, "validate_flag")) return UpdateValidateFlagfromXML(Node);
  if (NameIs(Node, "archive_lut_flag")) return UpdateArchiveLutFlagfromXML(Node);
  if (NameIs(Node, "preset")) return UpdatePresetDetails(Node);
  if (NameIs(Node, "gamma")) {
    s.GammaFound = 1;
    float g;
    // Gamma is passed through a local float because the field is in a packed record and cannot be
    // pointed to directly. Starting from the current value keeps it when the element has no
    // "value".
    std::memcpy(&g, &d.TargetPrimaries.Gamma, sizeof g);
    UpdateGammaValuefromXML(Node, &g);
    std::memcpy(&d.TargetPrimaries.Gamma, &g, sizeof g);
    return 0;
  }
  if (NameIs(Node, "average_meas")) return UpdateAverageMeasTagfromXML(Node);
  if (NameIs(Node, "validation_pattern")) return ParseValidationPattern(Node);
  if (NameIs(Node, "extended_calibration_flag")) {
    if (FirstAttrValue(Node, &v)) d.ExtendedCalibrationFlag = ToShort(v);
    return 0;
  }
  if (NameIs(Node, "set_linear_section")) {
    // The flag is set only when a value was read, so an empty set_linear_section tag does not
    // trigger the range check in ValidateMeasurementDetails.
    if (FirstAttrValue(Node, &v)) {
      s.SetLinearTagFound = 1;
      d.SetLinearSection = ToShort(v);
    }
    return 0;
  }
  if (NameIs(Node, "cr_set")) return UpdateContrastRatioCR(Node);
  if (NameIs(Node, "cr_set_lumlow_lumhigh")) return UpdateContrastRatioLumHigh(Node);
  return 0;
}

// "entries" is a minimum for the file and a maximum for what is used. With entries="2", a third
// upload element is ignored, while a single one makes the call fail.
int UpdateUploadLUTdetailsfromXML(xmlNode* Node) {
  ReadEntries(Node);
  // The count indexes the seven entries: bounded before any is filled.
  if (!LutLimitInRange()) {
    MIVAR_ERR("upload entries out of range %s\n", "UpdateUploadLUTdetailsfromXML");
    return -1;
  }
  int n = 0;
  for (xmlNode* c = FirstElement(Node); c != nullptr; c = NextElement(c)) {
    if (!NameIs(c, "upload")) continue;
    if (n + 1 > sBrevikCalXmlData.LutDetailsLimit) return 0;
    if (ParseUploadLUTDetails(c, n) != 0) return -1;
    ++n;
  }
  return n < sBrevikCalXmlData.LutDetailsLimit ? -1 : 0;
}

// Fills entry Index of both sLutDetails and LutPrimaries, which belong together:
// ValidateUploadMeasurements and ReadXmlValues use the same index for the two arrays.
int ParseUploadLUTDetails(xmlNode* Upload, int Index) {
  if (Index < 0 || Index >= MAX_LUT_DETAILS) return -1;
  BrevikCalXmlData& d = sBrevikCalXmlData;
  int found = 0;
  for (xmlNode* c = FirstElement(Upload); c != nullptr; c = NextElement(c)) {
    if (NameIs(c, "lut_details")) {
      UpdateLUTDetails(c, &d.sLutDetails[Index]);
      ++found;
    } else if (NameIs(c, "primaries")) {
      UpdateUploadPrimariesfromXML(c, &d.LutPrimaries[Index]);
      ++found;
    } else if (NameIs(c, "gamma")) {
      float g;
      std::memcpy(&g, &d.LutPrimaries[Index].Gamma, sizeof g);
      UpdateGammaValuefromXML(c, &g);
      std::memcpy(&d.LutPrimaries[Index].Gamma, &g, sizeof g);
      ++found;
    }
  }
  // An upload needs its lut_details, primaries and gamma elements. Leaving out the gamma gives 2,
  // and repeating one beside a full set gives 4; both are refused. Other child elements are not
  // counted.
  return found == 3 ? 0 : -1;
}

int UpdateDownloadLUTDetailsfromXML(xmlNode* Node) {
  ReadEntries(Node);
  xmlNode* first = FirstElement(Node);
  // The limit is checked before the loop because it bounds the index into sLutDetails. A tag with
  // no child element at all is refused here.
  if (!LutLimitInRange() || first == nullptr) return -1;
  int n = 0;
  for (xmlNode* c = first; c != nullptr && n < sBrevikCalXmlData.LutDetailsLimit; c = NextElement(c)) {
    if (!NameIs(c, "lut_details")) continue;
    UpdateLUTDetails(c, &sBrevikCalXmlData.sLutDetails[n]);
    ++n;
  }
  return n < sBrevikCalXmlData.LutDetailsLimit ? -1 : 0;
}

// Attributes that are absent or empty leave their fields alone, so validation can tell them from
// given ones. It always returns 0; ranges are left to the validators.
int UpdateLUTDetails(xmlNode* Node, LutDetails* Entry) {
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    if (AttrIs(a, "num")) {
      Entry->PresetNum = ToShort(v);
    } else if (AttrIs(a, "name")) {
      StoreName(v, Entry->PresetName, PRESET_NAME_LEN);
    } else if (AttrIs(a, "store")) {
      // "factory" in any case gives 0 and any other text gives 1. When the attribute is absent, -1
      // stays and the validators make it 1.
      Entry->StoreIndex = IsFactory(v) ? 0 : 1;
    } else if (AttrIs(a, "folder")) {
      // A folder name over the limit is dropped and not cut short. The field then stays empty from
      // the reset, and SafeFolder refuses the entry later.
      if (v.size() <= static_cast<size_t>(MAX_FOLDER_CHARS)) StoreName(v, Entry->Folder, LUT_FOLDER_LEN);
    }
  }
  return 0;
}

// Takes the points, "wY" and "use_uv" only; "external" has no effect on an upload. The gamma comes
// from its own element beside this one.
int UpdateUploadPrimariesfromXML(xmlNode* Node, PrimaryDetails* Primaries) {
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next)
    if (AttrText(a, &v)) ReadPoint(a, v, Primaries);
  return 0;
}

int UpdateColorPrimaryDetailsfromXML(xmlNode* Node, PrimaryDetails* Primaries) {
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    if (ReadPoint(a, v, Primaries)) continue;
    // Decides the kind of calibration in ValidateBrevikCalXML, which wants exactly 0 or 1. Without
    // the attribute the field stays -1, matches neither, and the calibration is refused.
    if (AttrIs(a, "external")) Primaries->External = IsTrue(v) ? 1 : 0;
  }
  return 0;
}

int UpdateGammaValuefromXML(xmlNode* Node, float* Gamma) {
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next)
    if (AttrIs(a, "value") && AttrText(a, &v)) *Gamma = std::strtof(v.c_str(), nullptr);
  return 0;
}

namespace {

// The flag's new value, or Current when the element gives none.
int16_t ReadFlag(xmlNode* Node, int16_t Current) {
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next)
    if (AttrIs(a, "value") && AttrText(a, &v)) Current = IsTrue(v) ? 1 : 0;
  return Current;
}

}  // namespace

int UpdateValidateFlagfromXML(xmlNode* Node) {
  sBrevikCalXmlData.sBrevikCalXmlStatus.ValidateTagFound = 1;
  // Passing the current value in keeps -1 when the element gives nothing. The upload and
  // measurement checks then turn it into 0.
  sBrevikCalXmlData.ValidateFlag = ReadFlag(Node, sBrevikCalXmlData.ValidateFlag);
  return 0;
}

int UpdateArchiveLutFlagfromXML(xmlNode* Node) {
  sBrevikCalXmlData.sBrevikCalXmlStatus.ArchiveTagFound = 1;
  sBrevikCalXmlData.ArchiveLutFlag = ReadFlag(Node, sBrevikCalXmlData.ArchiveLutFlag);
  return 0;
}

int UpdatePresetDetails(xmlNode* Node) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  d.sBrevikCalXmlStatus.PresetDetailsFound = 1;
  std::string v;
  // WriteFactoryFlag is 0 for "factory" and 1 for any other text, the same coding as StoreIndex in
  // the LUT entries; ReadXmlValues copies it to that field of the preset.
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    if (AttrIs(a, "num")) d.PresetNum = ToShort(v);
    else if (AttrIs(a, "name")) StoreName(v, d.PresetName, PRESET_NAME_LEN);
    else if (AttrIs(a, "store")) d.WriteFactoryFlag = IsFactory(v) ? 0 : 1;
  }
  return 0;
}

int UpdateAverageMeasTagfromXML(xmlNode* Node) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  // Set even when both attributes are missing. They then remain -1, and a colorimeter calibration
  // is refused instead of falling back to a single measurement.
  d.sBrevikCalXmlStatus.AverageMeasTagFound = 1;
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    if (AttrIs(a, "N")) d.Average_Meas_N = ToShort(v);
    else if (AttrIs(a, "use_below_RGB")) d.Average_Below_RGBAvg = ToShort(v);
  }
  return 0;
}

int ParseValidationPattern(xmlNode* Node) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  std::string v;
  // Without a count the element is ignored as a whole: no flag, no limit, and ValidRGB is not
  // touched.
  if (!FirstAttrValue(Node, &v)) return 0;
  const int16_t count = ToShort(v);
  d.sBrevikCalXmlStatus.ValidationPatternTag = 1;
  d.ValidationLimit = count;
  // Bounded before the array is allocated.
  if (count < 0 || count > MAX_VALIDATION_PATCHES) {
    MIVAR_ERR("validation patch count out of range %s\n", "ParseValidationPattern");
    return -1;
  }
  // A count of 0 passes here; the lower limit is checked in ValidateMeasurementDetails. The array
  // gets its full size before the loop, so the entry addresses handed out below stay valid.
  ValidRGB.assign(static_cast<size_t>(count), MeasureSet{});
  int n = 0;
  for (xmlNode* c = FirstElement(Node); c != nullptr; c = NextElement(c)) {
    if (!NameIs(c, "valid_rgb")) continue;
    // Surplus patches are an error here, unlike surplus upload elements: with a count of 5, a
    // sixth valid_rgb empties the array and fails the parse.
    if (n >= count) {
      ValidRGB.clear();
      return -1;
    }
    UpdateValidationPatternfromXML(c, &ValidRGB[static_cast<size_t>(n)]);
    ++n;
  }
  if (n < count) {
    ValidRGB.clear();
    return -1;
  }
  return 0;
}

int UpdateValidationPatternfromXML(xmlNode* Node, MeasureSet* Entry) {
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    const uint8_t value = static_cast<uint8_t>(ToShort(v));
    if (AttrIs(a, "r")) Entry->Color.R = value;
    else if (AttrIs(a, "g")) Entry->Color.G = value;
    else if (AttrIs(a, "b")) Entry->Color.B = value;
  }
  return 0;
}

int UpdateContrastRatioCR(xmlNode* Node) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  d.sBrevikCalXmlStatus.SetCrTagFound = 1;
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    if (AttrIs(a, "lumlow")) d.CrSetLumlowCr_lumlow = ToShort(v);
    else if (AttrIs(a, "cr")) d.CrSetLumlowCr_cr = ToShort(v);
  }
  return 0;
}

int UpdateContrastRatioLumHigh(xmlNode* Node) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  std::string v;
  for (xmlAttr* a = Node->properties; a != nullptr; a = a->next) {
    if (!AttrText(a, &v)) continue;
    if (AttrIs(a, "lumlow")) d.CrSetLumlowLumhigh_Lumlow = ToShort(v);
    else if (AttrIs(a, "lumhigh")) d.CrSetLumlowLumhigh_Lumhigh = ToShort(v);
  }
  return 0;
}

// ---- Validation ----

BREVIK_CALIBRATION_TYPE ValidateBrevikCalXML(void) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  const BrevikCalXmlStatus& s = d.sBrevikCalXmlStatus;
  if (s.UploadTagFound && s.DownloadTagFound) {
    MIVAR_ERR("Both upload and download found in USB ");
    return ERROR_VALIDATION;
  }
  if (s.UploadTagFound) {
    MIVAR_ERR("Validating upload tag");
    if (!s.TargetPrimariesFound) return ERROR_VALIDATION;
    return ValidateUploadTag() == 0 ? UPLOAD_LUT : ERROR_VALIDATION;
  }
  if (s.DownloadTagFound) {
    MIVAR_ERR("Validating download tag");
    return ValidateDownloadTag() == 0 ? DOWNLOAD_LUT : ERROR_VALIDATION;
  }
  // A colorimeter calibration needs a gamma element and external="false". The third-party branch
  // below needs external_primaries and external="true", but no gamma.
  if (s.GammaFound && s.PresetDetailsFound && s.TargetPrimariesFound && d.TargetPrimaries.External == 0) {
    MIVAR_ERR("Validating measurement tag with colorimeter");
    return ValidateMeasurementDetails(CALIBRATE_USING_COLORIMETER) == 0 ? CALIBRATE_USING_COLORIMETER
                                                                        : ERROR_VALIDATION;
  }
  if (s.ExternalPrimariesFound && s.PresetDetailsFound && s.TargetPrimariesFound && d.TargetPrimaries.External == 1) {
    if (ValidateMeasurementDetails(CALIBRATE_USING_3RD_PARTY_MEASUREMENT) != 0) return ERROR_VALIDATION;
    MIVAR_ERR("Validating tag with 3rd party measurement");
    // The third-party points have just been checked as they stand, without a conversion, so they
    // are marked as xy whatever "use_uv" said.
    d.ExternalPrimaries.UseUV = 0;
    return InRange(d.PresetNum, 0, MAX_PRESET_NUM) ? CALIBRATE_USING_3RD_PARTY_MEASUREMENT : ERROR_VALIDATION;
  }
  return ERROR_VALIDATION;
}

int ValidatePresetName(int Index) {
  if (Index < 0 || Index >= MAX_LUT_DETAILS) return -1;
  return CleanPresetName(sBrevikCalXmlData.sLutDetails[Index].PresetName);
}

// Checks the name of the stick folder but creates a folder named after the index: entry 2 works in
// subfolder "2" of the upload folder. It must succeed before CopyTextEntries, which opens that
// subfolder and does not create it.
int ValidateFolderName(int Index) {
  if (Index < 0 || Index >= MAX_LUT_DETAILS) return -1;
  if (!SafeFolder(sBrevikCalXmlData.sLutDetails[Index].Folder)) return -1;
  const std::string upload = platform::RootedPath(MIVAR_UPLOAD_DIR);
  std::error_code ec;
  // The error code is not looked at here, because a folder that could not be made also fails to
  // open in the next step.
  fs::create_directories(upload, ec);
  // The upload folder is the web application's: a link there is not followed.
  UniqueFd folder(OpenRootFolder(upload));
  return folder.ok() && MakeFolderAt(folder.get(), std::to_string(Index)) == 0 ? 0 : -1;
}

int ValidatePrimaries(const PrimaryDetails* Primaries) {
  PrimaryDetails p;
  // Works on a local copy so that the coordinates of the packed record can be read through the
  // braces and loop below as ordinary doubles.
  std::memcpy(&p, Primaries, sizeof p);
  const double values[] = {p.Red.x, p.Red.y, p.Green.x, p.Green.y, p.Blue.x, p.Blue.y, p.WhitePoint.x, p.WhitePoint.y};
  // An absent coordinate reads as not-a-number: refused, not passed on as 0.
  for (double v : values)
    if (!std::isfinite(v) || v < -1.0 || v > 1.0) return -1;
  return 0;
}

int ValidatePrimaryValues(PrimaryDetails* Primaries) {
  PrimaryDetails p;
  std::memcpy(&p, Primaries, sizeof p);
  // The record now holds xy but UseUV stays 1, so a second run over the same data would convert
  // again. Validate once per parse.
  for (xyChromaticity* pt : {&p.Red, &p.Green, &p.Blue, &p.WhitePoint}) *pt = ConvertUVtoXY(pt->x, pt->y);
  std::memcpy(Primaries, &p, sizeof p);
  return ValidatePrimaries(Primaries);
}

int ValidateUploadMeasurements(int Index) {
  if (Index < 0 || Index >= MAX_LUT_DETAILS) return -1;
  BrevikCalXmlData& d = sBrevikCalXmlData;
  const LutDetails& e = d.sLutDetails[Index];
  PrimaryDetails& p = d.LutPrimaries[Index];
  const size_t len = FieldLength(e.PresetName, PRESET_NAME_LEN);
  if (!InRange(e.PresetNum, 0, MAX_PRESET_NUM) || len < 1) return -1;
  if (p.UseUV == kNotGiven) p.UseUV = 0;
  // Points given as uv are converted before the common check, so the range test below sees xy in
  // both cases.
  if (p.UseUV == 1 && ValidatePrimaryValues(&p) != 0) return -1;
  if (ValidatePrimaries(&p) != 0 || !LuminanceFits(p)) return -1;
  return 0;
}

int ValidateUploadTag(void) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  if (!LutLimitInRange()) return -1;
  for (int n = 0; n < d.LutDetailsLimit; ++n) {
    LutDetails& e = d.sLutDetails[n];
    // The order inside the loop matters: the name and folder are checked before any path is built,
    // the working subfolder exists before the copy, and the preset number is settled before the
    // final check of the entry.
    if (ValidatePresetName(n) != 0) return -1;
    if (e.StoreIndex == kNotGiven) e.StoreIndex = 1;
    if (ValidateFolderName(n) != 0) return -1;
    const std::string folder(e.Folder, FieldLength(e.Folder, LUT_FOLDER_LEN));
    // The folder check takes the fixed path (it roots it itself); the copy
    // the rooted one.
    const std::string fixedStick = StickRoot() + folder + "/";
    int found = -1;
    const int check = gCheckLutFolder(fixedStick.c_str(), &found);
    if (check != 0) return check;
    // A preset number missing from the file is taken from what the folder check found. If that is
    // still -1, only the upper limit is passed here and ValidateUploadMeasurements refuses the
    // entry.
    if (e.PresetNum == kNotGiven) e.PresetNum = static_cast<int16_t>(found);
    if (e.PresetNum > MAX_PRESET_NUM) return -1;
    platform::SleepMs(kCopyPauseMs);
    const std::string work = platform::RootedPath(std::string(MIVAR_UPLOAD_DIR) + std::to_string(n));
    // Entry n goes into subfolder n, which ValidateFolderName has made. A refusal at a later entry
    // does not remove the files of earlier ones; ClearTemporaryFolder empties the whole upload
    // folder.
    if (CopyTextEntries(platform::RootedPath(StickRoot()), folder, work) != 0) return -1;
    if (ValidateUploadMeasurements(n) != 0) return -1;
  }
  if (d.ValidateFlag != 0 && d.ValidateFlag != 1) d.ValidateFlag = 0;
  return 0;
}

int ValidateDownloadTag(void) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  if (!LutLimitInRange()) return -1;
  for (int n = 0; n < d.LutDetailsLimit; ++n) {
    LutDetails& e = d.sLutDetails[n];
    if (!InRange(e.PresetNum, 0, MAX_PRESET_NUM)) return -1;
    // The folder names the download's folder on the stick.
    if (!SafeFolder(e.Folder)) return -1;
    char name[64] = {0};
    // The name comes from the database by preset number and replaces any "name" given in the file,
    // so a download carries the name of the stored preset.
    if (RetrieveColorspaceName(e.PresetNum, name, sizeof name) != 0) return -1;
    const size_t len = strnlen(name, sizeof name);
    // A name of exactly PRESET_NAME_LEN bytes is accepted and fills the field without a NUL; a
    // longer one is refused, not cut.
    if (len > PRESET_NAME_LEN) return -1;
    std::memset(e.PresetName, 0, PRESET_NAME_LEN);
    std::memcpy(e.PresetName, name, len);
    if (e.StoreIndex == kNotGiven) e.StoreIndex = 1;
  }
  return 0;
}

int ValidatePresetDetails(void) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  if (!InRange(d.PresetNum, 0, MAX_PRESET_NUM)) return -1;
  const size_t len = FieldLength(d.PresetName, PRESET_NAME_LEN);
  if (len < 1) return -1;
  // The default has to come before the next test, which would otherwise refuse the -1 of an absent
  // "store".
  if (d.WriteFactoryFlag == kNotGiven) d.WriteFactoryFlag = 1;
  if (d.WriteFactoryFlag != 0 && d.WriteFactoryFlag != 1) return -1;
  return CleanPresetName(d.PresetName);
}

// Covers both kinds of calibration; CalibType adds the external primaries for third-party
// measurements, or the averaging and patch checks for the colorimeter. It also writes defaults and
// converted points into the shared data.
int ValidateMeasurementDetails(int CalibType) {
  BrevikCalXmlData& d = sBrevikCalXmlData;
  const BrevikCalXmlStatus& s = d.sBrevikCalXmlStatus;
  if (ValidatePresetDetails() != 0) return -1;
  if (d.TargetPrimaries.UseUV == kNotGiven) d.TargetPrimaries.UseUV = 0;
  // Optional settings are checked only when their tag was found, since the untouched value of -1
  // would fail the range.
  if (s.SetLinearTagFound && !InRange(d.SetLinearSection, 1, LUT_TABLE_SIZE)) return -1;
  if (s.SetCrTagFound && !InRange(d.CrSetLumlowCr_cr, 10, 1000)) return -1;
  if (d.TargetPrimaries.UseUV == 1 && ValidatePrimaryValues(&d.TargetPrimaries) != 0) return -1;
  if (ValidatePrimaries(&d.TargetPrimaries) != 0 || !LuminanceFits(d.TargetPrimaries)) return -1;
  if (CalibType == CALIBRATE_USING_3RD_PARTY_MEASUREMENT && ValidatePrimaries(&d.ExternalPrimaries) != 0) return -1;
  if (d.ValidateFlag != 0 && d.ValidateFlag != 1) d.ValidateFlag = 0;
  if (CalibType == CALIBRATE_USING_COLORIMETER) {
    if (s.AverageMeasTagFound) {
      // With the tag present both attributes are required, as an absent one is -1 and out of
      // range. N="1" is refused too: a single measurement is asked for by leaving the element out,
      // which sets 1 below.
      if (!InRange(d.Average_Meas_N, 2, 10) || !InRange(d.Average_Below_RGBAvg, 0, 255)) return -1;
    } else {
      d.Average_Meas_N = 1;
    }
    if (s.ValidationPatternTag && !InRange(d.ValidationLimit, MIN_VALIDATION_PATCHES, MAX_VALIDATION_PATCHES))
      return -1;
  }
  return 0;
}

// ---- Copy to the working preset ----

int ReadXmlValues(int Type, int Index) {
  const BrevikCalXmlData& d = sBrevikCalXmlData;
  ColorSpacePresets& out = sCalibrationParams.sColorSpacePresets;
  // Clears what an earlier job left. This happens before Index is checked, so a call refused for
  // its index leaves an empty preset and not the old one.
  std::memset(&out, 0, sizeof out);
  if (Type == USER_CALIBRATION) {
    std::memcpy(out.PresetName, d.PresetName, PRESET_NAME_LEN);
    out.PresetNum = static_cast<uint8_t>(d.PresetNum);
    out.StoreIndex = static_cast<uint8_t>(d.WriteFactoryFlag);
    PrimaryDetails p;
    std::memcpy(&p, &d.TargetPrimaries, sizeof p);
    CopyTarget(p, &out);
  } else if (Type == BREVIK_LUT_UPLOAD) {
    if (Index < 0 || Index >= MAX_LUT_DETAILS) return -1;
    const LutDetails& e = d.sLutDetails[Index];
    // Copies the whole fixed field, so a name that fills it arrives without a NUL, just as it was
    // stored.
    std::memcpy(out.PresetName, e.PresetName, PRESET_NAME_LEN);
    out.PresetNum = static_cast<uint8_t>(e.PresetNum);
    out.StoreIndex = static_cast<uint8_t>(e.StoreIndex);
    PrimaryDetails p;
    std::memcpy(&p, &d.LutPrimaries[Index], sizeof p);
    CopyTarget(p, &out);
  }
  out.Validate = static_cast<uint8_t>(d.ValidateFlag);
  return 0;
}
