// LUT and 3x3 matrix text files: writers, strict readers and the names of the
// files and folders they live in. Names that come from a calibration file, the
// scaler or the settings (preset names, folders, serials) are reduced to a safe
// character set before they become part of a path.
#include "MIVArLUTFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArLUTHandler.h"
#include "MIVArNames.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "platform/paths.h"

namespace {

// Writes colour tables and the 3x3 matrix as text, reads them back strictly, and names and finds
// the files for uploads, downloads and the stick. A writer builds the whole text in memory and
// hands it to WriteFileAt with an open folder. A reader gets its stream from OpenBoundedFile and
// parses it character by character; CheckFileReadStatus turns the resulting codes into an OSD
// message. LutFileName builds names of the form name-number-kind, which GetPresetNumber and
// CheckLutFolder take apart. The stick functions and OpenDownloadFile take their names from
// sBrevikCalXmlData, which must be filled beforehand.
constexpr const char* kStickFolderPrefix = "/media/zadozovizad";
constexpr int kMatrixReads = 100;
constexpr int kSignedValueChars = 100;

// Closes the stream on every return path of a reader; a null stream is allowed, since opening may
// have failed.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

bool IsBlank(int ch) { return ch == ' ' || ch == '\t'; }
bool IsEol(int ch) { return ch == '\r' || ch == '\n'; }

// nullptr for an unknown kind, which callers must check before they build or search a name with
// it.
const char* TypeSuffix(int Type) {
  switch (Type) {
    case LUT_FILE_PRE: return "PreLUT.txt";
    case LUT_FILE_POST: return "PostLUT.txt";
    case LUT_FILE_MATRIX: return "3x3.txt";
    default: return nullptr;
  }
}

}  // namespace

// Characters outside the list are dropped, not replaced, so "a/b" and "ab" give the same result.
// An empty result means there is no usable name, and callers have to handle it.
std::string SafePathComponent(std::string_view Name) {
  std::string out;
  for (char ch : Name) {
    if (ch == '\0') break;
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ' ||
                    ch == '_' || ch == '-' || ch == '.' || ch == '+' || ch == '(' || ch == ')';
    if (ok) out.push_back(ch);
  }
  // Tested on the filtered text, not on the input: "./." only becomes ".." once its slash is gone.
  if (out == "." || out == "..") return std::string();
  return out;
}

// Preset "Cinema" with number 3 and the pre-LUT kind gives "Cinema-3-PreLUT.txt". The result is
// empty for an unknown kind or a name with nothing left after filtering.
std::string LutFileName(std::string_view PresetName, int PresetNum, int Type) {
  const char* suffix = TypeSuffix(Type);
  const std::string name = SafePathComponent(PresetName);
  if (suffix == nullptr || name.empty()) return std::string();
  return name + "-" + std::to_string(PresetNum) + "-" + suffix;
}

namespace {

// The layout is what ReadLutFileHeader and ReadSingleLut take: a header line, comment lines, then
// one value per line. Comments stand only before a table's first value, because the reader refuses
// blanks in a comment after that. CsName must not be null; both writers check it.
std::string LutFileText(const uint16_t* R, const uint16_t* G, const uint16_t* B, const char* CsName, uint8_t Type) {
  std::string text =
      "LUT: 3 1024\n# " + std::string(CsName) + " #\n# " + (Type == LUT_FILE_PRE ? "PreLUT" : "PostLUT") + " #\n";
  const uint16_t* tables[3] = {R, G, B};
  const char* names[3] = {"Red", "Green", "Blue"};
  for (int c = 0; c < 3; ++c) {
    text += "# Begin " + std::string(names[c]) + " #\n";
    for (int k = 0; k < LUT_TABLE_SIZE; ++k) text += std::to_string(tables[c][k]) + "\n";
  }
  return text + "# END #\n";
}

// One matrix row per line, with comments on lines of their own, as ReadMatrix demands.
std::string MatrixFileText(const int16_t* Matrix, const char* PresetName) {
  std::string text = "# Ostrel 3x3 Matrix \n# " + std::string(PresetName ? PresetName : "") + " #\n";
  for (int r = 0; r < 3; ++r)
    text += std::to_string(Matrix[3 * r]) + "\t" + std::to_string(Matrix[3 * r + 1]) + "\t" +
            std::to_string(Matrix[3 * r + 2]) + "\n";
  return text + "# End #\n";
}

// The folder of a path and its last component, for writers given whole paths.
int WriteInFolderOf(const char* File, const std::string& text) {
  const std::string path(File);
  const size_t slash = path.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and a bare name gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  UniqueFd dir(OpenRootFolder(folder));
  if (!dir.ok()) return FAILURE;
  // Without a slash, slash + 1 wraps to 0 and the whole path is taken as the file name.
  if (WriteFileAt(dir.get(), path.substr(slash + 1), text.data(), text.size()) != 0) return FAILURE;
  ::syncfs(dir.get());
  return 0;
}

}  // namespace

int WriteLutFile(const char* File, const uint16_t* R, const uint16_t* G, const uint16_t* B, const char* CsName,
                 uint8_t Type) {
  if (File == nullptr || CsName == nullptr || CsName[0] == '\0') return FAILURE;
  return WriteInFolderOf(File, LutFileText(R, G, B, CsName, Type));
}

// Does not sync, unlike WriteLutFile, so that a caller writing several files into one folder can
// sync once at the end.
int WriteLutFileAt(int Folder, const std::string& Name, const uint16_t* R, const uint16_t* G, const uint16_t* B,
                   const char* CsName, uint8_t Type) {
  if (CsName == nullptr || CsName[0] == '\0') return FAILURE;
  const std::string text = LutFileText(R, G, B, CsName, Type);
  return WriteFileAt(Folder, Name, text.data(), text.size()) == 0 ? 0 : FAILURE;
}

// Reads seven bytes, such as "LUT: 3 ", and skips the rest of the line; the entry count written
// there is not checked. With a CR LF ending, the LF stays behind and ReadSingleLut takes it as an
// empty line.
int ReadLutFileHeader(FILE* file, int* Tables) {
  char head[7];
  const size_t n = fread(head, 1, sizeof(head), file);
  if (n < sizeof(head)) return ELUT_EOF;
  if (memcmp(head, "LUT: ", 5) != 0 || (head[5] != '3' && head[5] != '1') || !(IsBlank(head[6]) || IsEol(head[6])))
    return ELUT_SYNTAX;
  *Tables = head[5] - '0';
  if (IsEol(head[6])) return 0;
  for (;;) {
    const int ch = fgetc(file);
    if (ch == EOF) return ELUT_EOF;
    if (IsEol(ch)) return 0;
  }
}

// Stops right after the line end of value 1024, so the next call on the same stream starts with
// the next table. Only one value may stand on a line: "12 13" and "12 # note" give ELUT_SYNTAX,
// "12#" gives ELUT_INVALID.
int ReadSingleLut(FILE* file, uint16_t* Table, int* Count) {
  int count = 0;
  bool haveDigit = false, inComment = false, lineDone = false;
  int value = 0;
  *Count = 0;
  for (;;) {
    const int ch = fgetc(file);
    if (ch == EOF) {
      // A last value without a line end still counts. The status is ELUT_EOF even if the table is
      // now full, so callers must judge by Count.
      if (haveDigit && count < LUT_TABLE_SIZE) Table[count++] = static_cast<uint16_t>(value);
      *Count = count;
      return ELUT_EOF;
    }
    if (IsEol(ch)) {
      if (haveDigit) Table[count++] = static_cast<uint16_t>(value);
      haveDigit = inComment = lineDone = false;
      value = 0;
      *Count = count;
      if (count == LUT_TABLE_SIZE) return 0;
      continue;
    }
    if (lineDone) {
      if (IsBlank(ch)) continue;
      return ELUT_SYNTAX;
    }
    if (IsBlank(ch)) {
      // Before the first value blanks are skipped (comment lines may hold
      // them); afterwards a blank ends the line's content.
      if (haveDigit || count > 0) lineDone = true;
      continue;
    }
    if (inComment) continue;
    if (ch == '#' && !haveDigit) {
      inComment = true;
      continue;
    }
    if (ch >= '0' && ch <= '9') {
      value = value * 10 + (ch - '0');
      haveDigit = true;
      // Tested after each digit, so a long run of digits is refused before value can overflow.
      if (value > LUT_FULL_SCALE) return ELUT_VALUE;
      continue;
    }
    return ELUT_INVALID;
  }
}

namespace {

// A stream on a regular file of at most bound bytes (never a link, a FIFO or
// a device node); nullptr otherwise.
FILE* OpenBoundedFile(const char* FileName, uint64_t bound) {
  if (FileName == nullptr) return nullptr;
  const std::string path(FileName);
  const size_t slash = path.rfind('/');
  // The folder is opened first and the file is then opened relative to it, under its last path
  // component.
  UniqueFd folder(OpenRootFolder(slash == std::string::npos ? "." : path.substr(0, slash + 1)));
  if (!folder.ok()) return nullptr;
  UniqueFd fd(OpenRegularFileAt(folder.get(), path.substr(slash + 1), bound));
  FILE* f = fd.ok() ? ::fdopen(fd.get(), "r") : nullptr;
  // The stream now owns the descriptor and fclose will close it. Releasing it only after fdopen
  // succeeded means it is closed exactly once either way.
  if (f != nullptr) fd.release();
  return f;
}

}  // namespace

int ReadLutsFromFile(const char* FileName, uint16_t RawLut[LUT_COLORS][LUT_TABLE_SIZE]) {
  FileCloser fc{OpenBoundedFile(FileName, LUT_FILE_MAX_BYTES)};
  if (fc.f == nullptr) {
    MIVAR_PROG("pFile Error %s \n", "ReadLutsFromFile");
    return FAILURE;
  }
  int tables = 0;
  int status = ReadLutFileHeader(fc.f, &tables);
  if (status != 0) return status;
  // Tables are gathered here first, so RawLut changes only when the whole file was read. The
  // buffer is static and shared by all calls, so two threads must not read at the same time.
  static uint16_t read[LUT_COLORS][LUT_TABLE_SIZE];
  for (int c = 0; c < (tables == 3 ? 3 : 1); ++c) {
    int count = 0;
    status = ReadSingleLut(fc.f, read[c], &count);
    // The count decides, not the status: a file whose last value has no line end reports ELUT_EOF
    // with a full table. A short table always comes with a nonzero status.
    if (count < LUT_TABLE_SIZE) return status;
  }
  // A file with a single table uses it for all three colours.
  if (tables == 1) {
    memcpy(read[1], read[0], sizeof(read[0]));
    memcpy(read[2], read[0], sizeof(read[0]));
  }
  memcpy(RawLut, read, sizeof(read));
  return 0;
}

int WriteMatrixFile(const char* File, const int16_t* Matrix, const char* PresetName) {
  if (File == nullptr) return FAILURE;
  return WriteInFolderOf(File, MatrixFileText(Matrix, PresetName));
}

int WriteMatrixFileAt(int Folder, const std::string& Name, const int16_t* Matrix, const char* PresetName) {
  const std::string text = MatrixFileText(Matrix, PresetName);
  return WriteFileAt(Folder, Name, text.data(), text.size()) == 0 ? 0 : FAILURE;
}

// Reads up to one value and tells by flags what ended it: FLAG_VALUE alone means the line goes on,
// FLAG_EOL that it is over. The range must include 0, as each digit is checked: with Min 10, "12"
// would fail at its "1".
int ReadSignedValue(FILE* file, int Min, int Max, int32_t* Value) {
  bool digits = false, neg = false;
  int64_t v = 0;
  // The larger magnitude of the two limits: for -32768 to 32767 it is 32768. The sign is then
  // applied and the exact range checked, so 32768 passes only with a minus.
  const int64_t bound = std::max<int64_t>(-static_cast<int64_t>(Min), Max);
  for (int i = 0; i < kSignedValueChars; ++i) {
    const int ch = fgetc(file);
    if (ch == EOF) {
      // The end of the file without a value is an error, which makes ReadMatrix fail on a file
      // with too few values.
      if (!digits) return READ_SIGNED_ERROR;
      *Value = static_cast<int32_t>(neg ? -v : v);
      return FLAG_VALUE | FLAG_EOL;
    }
    if (IsBlank(ch)) {
      if (digits) {
        *Value = static_cast<int32_t>(neg ? -v : v);
        return FLAG_VALUE;
      }
      if (neg) return READ_SIGNED_ERROR;
      continue;
    }
    if (IsEol(ch)) {
      if (neg && !digits) return READ_SIGNED_ERROR;
      if (!digits) return FLAG_EOL;
      *Value = static_cast<int32_t>(neg ? -v : v);
      return FLAG_VALUE | FLAG_EOL;
    }
    if (ch == '-') {
      if (digits || neg) return READ_SIGNED_ERROR;
      neg = true;
      continue;
    }
    if (ch == '#') {
      if (digits || neg) return READ_SIGNED_ERROR;
      int c2;
      // The comment is read to its end inside this loop, so its length does not count against the
      // character limit.
      while ((c2 = fgetc(file)) != EOF && !IsEol(c2)) {}
      return FLAG_COMMENT | FLAG_EOL;
    }
    if (ch >= '0' && ch <= '9') {
      digits = true;
      v = v * 10 + (ch - '0');
      if (v > bound) return READ_SIGNED_ERROR;
      const int64_t s = neg ? -v : v;
      if (s < Min || s > Max) return READ_SIGNED_ERROR;
      continue;
    }
    return READ_SIGNED_ERROR;
  }
  return READ_SIGNED_ERROR;
}

// The caller must set *pCount to 0, as counting goes on from its value. InMatrix is filled while
// reading and may be partly written on failure.
int ReadMatrix(const char* FileName, int16_t* InMatrix, int16_t* pCount) {
  FileCloser fc{OpenBoundedFile(FileName, MATRIX_FILE_MAX_BYTES)};
  if (fc.f == nullptr) return FAILURE;
  int previous = 0, onLine = 0;
  // Each value, comment line and empty line uses up at least one read, so this bounds the whole
  // file.
  for (int i = 0; i < kMatrixReads; ++i) {
    int32_t value = 0;
    const int flags = ReadSignedValue(fc.f, MATRIX_FILE_MIN, MATRIX_FILE_MAX, &value);
    // A comment after values on the same line is refused: in "1 2 3 # x" the blank ends the 3, and
    // the next read meets the comment with onLine at 3.
    if (flags == READ_SIGNED_ERROR || ((flags & FLAG_COMMENT) && onLine > 0)) {
      MIVAR_ERR("FLAG_COMMENT error ");
      return FAILURE;
    }
    if (flags & FLAG_VALUE) {
      if (*pCount >= 9) {
        MIVAR_ERR("MATRIX_PACKET_SIZE error ");
        return FAILURE;
      }
      InMatrix[(*pCount)++] = static_cast<int16_t>(value);
      ++onLine;
    }
    if (flags & FLAG_EOL) {
      // The ninth value's line ends the reading; whatever follows it in the file is not looked at.
      if (*pCount == 9) return 0;
      if (*pCount % 3 != 0) {
        MIVAR_ERR("else error ");
        return FAILURE;
      }
      // A line adds three values or, when empty or a comment, none. Six values on the first line
      // give 6 against a previous 0 and are refused.
      if (*pCount != previous && *pCount != previous + 3) {
        MIVAR_ERR("PreviousCount error ");
        return FAILURE;
      }
      previous = *pCount;
      onLine = 0;
    }
  }
  return FAILURE;
}

// Opens no file: it returns the path of the first match in the listing, and PathName stays
// unchanged on failure. The suffix may stand anywhere in the name and its case counts, whereas
// CheckLutFolder matches the end without regard to case.
int OpenUploadFile(int Type, std::string* PathName, int Index) {
  const char* suffix = TypeSuffix(Type);
  const std::string parent = platform::RootedPath(MIVAR_UPLOAD_DIR);
  const std::string folder = parent + std::to_string(Index);
  // The web application writes the upload folder: the entry's folder is
  // reached without following a link, and only plain files in it count.
  UniqueFd dir(OpenFolderBelow(parent, std::to_string(Index), false));
  std::vector<std::string> names;
  if (!dir.ok() || ListFolderAt(dir.get(), &names) != 0) {
    MIVAR_ERR("error: could not open upload folder\t%s\n", folder.c_str());
    return FAILURE;
  }
  if (suffix == nullptr) return FAILURE;
  for (const std::string& name : names) {
    if (name.find(suffix) == std::string::npos) continue;
    struct stat st;
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    *PathName = folder + "/" + name;
    return 0;
  }
  return FAILURE;
}

// path comes in as a folder and leaves as the file's path; the file itself is not opened. With
// Index out of range the result is 0 and path ends in "/".
int OpenDownloadFile(int Type, std::string* path, int Index) {
  // The folder's last component is made or opened without following a link.
  const size_t slash = path->rfind('/');
  if (slash != std::string::npos) {
    UniqueFd folder(OpenFolderBelow(slash == 0 ? "/" : path->substr(0, slash), path->substr(slash + 1), true));
    if (!folder.ok()) return FAILURE;
  }
  *path += "/";
  if (Index >= 0 && Index < MAX_LUT_DETAILS) {
    // The length is bounded because the stored name may fill its field without a terminator.
    const LutDetails& e = sBrevikCalXmlData.sLutDetails[Index];
    *path += LutFileName(std::string_view(e.PresetName, strnlen(e.PresetName, PRESET_NAME_LEN)), e.PresetNum, Type);
  }
  return 0;
}

namespace {

// The stick's archive folder of the BrevikCal preset ("" when there is none).
std::string ArchiveFolderName() {
  return SafePathComponent(
      std::string_view(sBrevikCalXmlData.PresetName, strnlen(sBrevikCalXmlData.PresetName, PRESET_NAME_LEN)));
}

std::string StickRoot(int bus) { return platform::RootedPath(std::string(kStickFolderPrefix) + std::to_string(bus)); }

}  // namespace

int OpenArchiveFile(int Type, std::string* path) {
  path->clear();
  const int bus = gStickBusNumber();
  const std::string safe = ArchiveFolderName();
  // No stick or no usable preset name is not an error here: the result is 0 with an empty path,
  // which the caller has to test for.
  if (bus < 0 || safe.empty()) return 0;
  UniqueFd folder(OpenFolderBelow(StickRoot(bus), safe, true));
  if (!folder.ok()) return FAILURE;
  // LutFileName filters the name itself, so the raw one is passed.
  const std::string name(sBrevikCalXmlData.PresetName, strnlen(sBrevikCalXmlData.PresetName, PRESET_NAME_LEN));
  *path = StickRoot(bus) + "/" + safe + "/" + LutFileName(name, sBrevikCalXmlData.PresetNum, Type);
  MIVAR_ALWAYS("lut %s \n", path->c_str());
  return 0;
}

// Unlike OpenArchiveFile, a missing stick or name is a failure here. Files are written in the
// order pre, post, matrix; the first failure stops it and leaves the earlier files on the stick.
int ArchiveLutDetails(uint16_t PreLut[LUT_COLORS][LUT_TABLE_SIZE], uint16_t PostLut[LUT_COLORS][LUT_TABLE_SIZE],
                      const int16_t* LutMatrix) {
  const std::string name = ArchiveFolderName();
  const int bus = gStickBusNumber();
  if (bus < 0 || name.empty()) return FAILURE;
  // Walked from the stick's mount point: a link on the stick in the folder's
  // or a file's place fails the archive, it is never written through.
  UniqueFd folder(OpenFolderBelow(StickRoot(bus), name, true));
  if (!folder.ok()) {
    MIVAR_ERR("LUT archive folder cannot be made on the stick: %s\n", name.c_str());
    return FAILURE;
  }
  const std::string raw(sBrevikCalXmlData.PresetName, strnlen(sBrevikCalXmlData.PresetName, PRESET_NAME_LEN));
  const int num = sBrevikCalXmlData.PresetNum;
  int status = WriteLutFileAt(folder.get(), LutFileName(raw, num, LUT_FILE_PRE), PreLut[0], PreLut[1], PreLut[2],
                              name.c_str(), LUT_FILE_PRE);
  if (status == 0)
    status = WriteLutFileAt(folder.get(), LutFileName(raw, num, LUT_FILE_POST), PostLut[0], PostLut[1], PostLut[2],
                            name.c_str(), LUT_FILE_POST);
  if (status == 0)
    status = WriteMatrixFileAt(folder.get(), LutFileName(raw, num, LUT_FILE_MATRIX), LutMatrix, name.c_str());
  if (status != 0) {
    MIVAR_ERR("LUT archive file cannot be written on the stick: %s\n", name.c_str());
    return status;
  }
  ::syncfs(folder.get());
  gSyncUSB();
  return 0;
}

// ---- Names of LUT files and the checks of their reading ----

int CheckFileReadStatus(int status) {
  switch (status) {
    case 0: return 0;
    case FAILURE:
    case ELUT_SYNTAX:
    case ELUT_INVALID:
    case ELUT_VALUE: GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_LUT_FILE_BAD, nullptr); break;
    case ELUT_EOF: GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_LUT_FILE_SHORT, nullptr); break;
    default: break;
  }
  // Every nonzero status ends as IGNORE, including one that has no message.
  return IGNORE;
}

// Cuts at the last dash, so "Cinema-3-PreLUT.txt" gives "Cinema-3". colorSpace must hold
// MIVAR_COLORSPACE_NAME_LEN bytes; clearing it and copying at most one byte less keeps it
// terminated.
void ValidateColorspaceName(const char* fileName, char* colorSpace) {
  std::memset(colorSpace, 0, MIVAR_COLORSPACE_NAME_LEN);
  const char* dash = std::strrchr(fileName, '-');
  size_t n = dash ? static_cast<size_t>(dash - fileName) : std::strlen(fileName);
  if (n > MIVAR_COLORSPACE_NAME_LEN - 1) n = MIVAR_COLORSPACE_NAME_LEN - 1;
  std::memcpy(colorSpace, fileName, n);
}

// Needs exactly two dashes: "Cinema-3-3x3.txt" gives 3, while "My-Film-3-3x3.txt" fails. number is
// written only on success.
int GetPresetNumber(const char* fileName, int* number) {
  const char* first = std::strchr(fileName, '-');
  if (first == nullptr) return -1;
  const char* second = std::strchr(first + 1, '-');
  if (second == nullptr || std::strchr(second + 1, '-') != nullptr) return -1;
  std::string middle(first + 1, second);
  // At most nine digits, so the largest number, 999999999, fits an int and stoi cannot throw.
  if (middle.empty() || middle.size() > 9 || middle.find_first_not_of("0123456789") != std::string::npos) return -1;
  *number = std::stoi(middle);
  return 0;
}

int CheckLutFolder(const char* folder, int* preset) {
  std::vector<std::string> names;
  if (folder == nullptr || !ListFolderFiles(folder, &names)) return -1;
  // A LUT file is "colour-preset-kind": the colour space is its first field.
  auto colourOf = [](const std::string& name) { return name.substr(0, name.find('-')); };
  struct Kind {
    const char* suffix;
    int bit;
  };
  static const Kind kKinds[] = {{"PostLUT.txt", 1}, {"PreLUT.txt", 2}, {"3x3.txt", 4}};
  int kinds = 0;
  int count = 0;
  int presets[3] = {-1, -1, -1};
  for (const std::string& name : names) {
    // Applies to every file in the folder: a name without a dash is its own first field, so
    // "readme.txt" beside "Cinema-3-3x3.txt" fails the check.
    if (colourOf(name) != colourOf(names.front())) return -1;
    for (const Kind& k : kKinds) {
      if (!EndsWithNoCase(name, k.suffix)) continue;
      int number = -1;
      if (GetPresetNumber(name.c_str(), &number) != 0) return -1;
      if (count < 3) presets[count] = number;
      kinds |= k.bit;
      ++count;
      break;
    }
  }
  // Both tests are needed: two pre-LUTs and a post-LUT make count 3 but kinds 3, and one extra
  // file makes kinds 7 with count 4.
  if (count != 3 || kinds != 7) return -1;
  *preset = (presets[0] == presets[1] && presets[1] == presets[2]) ? presets[0] : -1;
  // 0 only says that the set is complete. When the three numbers differ, *preset is -1, so the
  // caller must look at it too.
  return 0;
}
