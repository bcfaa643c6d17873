// The version file of a package and the version rules: comparison, the Limit
// rules and the processors an update writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "FwPackageMaker.h"
#include "MIVArFirmwarePackage.h"
#include "MIVArFirmwareVersion.h"
#include "MIVArFlash.h"
#include "TempRoot.h"

namespace {

// Builds a version for the tests. The memset clears the bytes behind the build text too, so no
// stack garbage stays in the record, and snprintf cuts a build text that is longer than the field
// instead of running past it.
FWVersion V(int major, int minor, const char* build) {
  FWVersion v;
  memset(&v, 0, sizeof(v));
  v.major = major;
  v.minor = minor;
  snprintf(v.build, sizeof(v.build), "%s", build);
  return v;
}

TEST(FirmwareVersion, Comparison) {
  // Each row gives the first version's standing relative to the second. "R0" is older than "R07"
  // because its terminating zero sorts below '7'. The "\xe0" literal is split from "AA" because a
  // hex escape takes in every hex digit that follows it. As unsigned bytes 0xe0 is 224 and beats
  // 'z' (122); as signed char it would be -32 and lose.
  struct {
    FWVersion a, b;
    FW_VERSION_DIFF d;
  } rows[] = {
      {V(2, 1, "Q8V"), V(2, 1, "Q8V"), FW_SAME_VERSION},
      {V(3, 0, "Q8V"), V(2, 9, "Q8V"), FW_NEWER_VERSION},  // the major number decides
      {V(2, 9, "Q8V"), V(3, 0, "Q8V"), FW_OLDER_VERSION},
      {V(2, 2, "AAA"), V(2, 1, "ZZZ"), FW_NEWER_VERSION},  // then the minor number
      {V(2, 1, "R06"), V(2, 1, "R07"), FW_OLDER_VERSION},  // then the build text
      {V(2, 1, "R07"), V(2, 1, "R06"), FW_NEWER_VERSION},
      {V(2, 1, "R0"), V(2, 1, "R07"), FW_OLDER_VERSION},
      {V(2, 1,
         "\xe0"
         "AA"),
       V(2, 1, "zAA"), FW_NEWER_VERSION},  // bytes compare unsigned
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.a.major) + "." + std::to_string(r.a.minor) + r.a.build + " vs " +
                 std::to_string(r.b.major) + "." + std::to_string(r.b.minor) + r.b.build);
    EXPECT_EQ(ValidateFirmwareVersion(r.a, r.b), r.d);
  }
}

// Fills just the two parts the Limit rules are tested with; the Tesmar and Mivar versions stay
// zero.
OstrelVersion Versions(FWVersion package, FWVersion limit) {
  OstrelVersion o;
  memset(&o, 0, sizeof(o));
  o.Package = package;
  o.Limit = limit;
  return o;
}

TEST(FirmwareVersion, VersionTexts) {
  FWVersion v{};
  int hardware = -1;
  // The package form has exactly six characters: three of build text, then one digit each for
  // hardware, major and minor. "Q8V231" therefore splits into Q8V, hardware 2 and version 3.1.
  ASSERT_TRUE(SplitPackageVersion("Q8V231", &v, &hardware));
  EXPECT_EQ(hardware, 2);
  EXPECT_EQ(v.major, 3);
  EXPECT_EQ(v.minor, 1);
  EXPECT_STREQ(v.build, "Q8V");
  // A refused package text must not write anything, so v gets values that no text below could
  // produce. The bad texts cover too short, too long, a non-digit in the hardware place, a letter
  // in the major place, and empty.
  v = V(9, 9, "zzz");
  for (const char* bad : {"Q8V", "Q8V-31", "Q8V2311", "Q8V2a1", ""}) {
    EXPECT_FALSE(SplitPackageVersion(bad, &v, &hardware)) << bad;
    EXPECT_STREQ(v.build, "zzz") << bad << ": untouched";
  }
  EXPECT_FALSE(SplitPackageVersion(nullptr, &v, &hardware));

  v = FWVersion{};
  // The processor form is dotted, major.minor.build, and three characters of the build field are
  // kept, so the trailing x is dropped.
  ASSERT_EQ(SplitFWVersion("2.7.A01x", &v), 0);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 7);
  EXPECT_STREQ(v.build, "A01");
  v = V(9, 9, "zzz");
  // Unlike the package form, this one stores the fields it could read even when it returns -1. A
  // caller can't take -1 to mean that the record is unchanged.
  EXPECT_EQ(SplitFWVersion("4.5", &v), -1) << "no build field";
  EXPECT_EQ(v.major, 4);
  EXPECT_STREQ(v.build, "zzz");
  v = V(9, 9, "zzz");
  // A bad first field does not stop the parsing: major keeps its 9 while minor and build are still
  // taken from the text.
  EXPECT_EQ(SplitFWVersion("x.5.B02", &v), -1) << "a first field without its digit";
  EXPECT_EQ(v.major, 9);
  EXPECT_EQ(v.minor, 5);
  EXPECT_STREQ(v.build, "B02");
  EXPECT_EQ(SplitFWVersion("", &v), -1);
}

// The character positions of both forms, on short, long and malformed texts;
// a refused text leaves what it does not give as it was (9.9 "zzz", hardware 7).
TEST(FirmwareVersion, VersionTextsByCharacterPosition) {
  // The number and build columns are the values expected after the call. For a refused row they
  // equal the starting values, which shows that neither the version nor the hardware number was
  // touched.
  struct {
    const char* text;
    bool ok;
    int hardware, major, minor;
    const char* build;
  } package[] = {
      {"Q8V231", true, 2, 3, 1, "Q8V"},   {"A1B097", true, 0, 9, 7, "A1B"},  // characters 0 to 2 whatever they are
      {"Q8V23", false, 7, 9, 9, "zzz"},                                      // short
      {"Q8V2310", false, 7, 9, 9, "zzz"},                                    // long
      {"Q8V2x1", false, 7, 9, 9, "zzz"},                                     // a version character that is no digit
      {"Q8V 31", false, 7, 9, 9, "zzz"},  {"", false, 7, 9, 9, "zzz"},
  };
  for (const auto& r : package) {
    SCOPED_TRACE(r.text);
    // Seeded again for every row, so that a value left by the row before can't pass for a result
    // of this one.
    FWVersion v = V(9, 9, "zzz");
    int hardware = 7;
    EXPECT_EQ(SplitPackageVersion(r.text, &v, &hardware), r.ok);
    EXPECT_EQ(hardware, r.hardware);
    EXPECT_EQ(v.major, r.major);
    EXPECT_EQ(v.minor, r.minor);
    EXPECT_STREQ(v.build, r.build);
  }
  // Here a failing row may mix both sources: "4" gives major 4 from the text but keeps minor 9 and
  // "zzz" from the seed. One digit is read per number, so "10.25.B" becomes 1.2 and not 10.25.
  struct {
    const char* text;
    int rc, major, minor;
    const char* build;
  } processor[] = {
      {"3.0.M12", 0, 3, 0, "M12"},      {"10.25.B", 0, 1, 2, "B"},     // the first digit of a field; a short build
      {"1.2.ABCDEF.9", 0, 1, 2, "ABC"},                                // long: three characters of the third field
      {"4.5", -1, 4, 5, "zzz"},                                        // no build field
      {"4", -1, 4, 9, "zzz"},           {"x.5.B02", -1, 9, 5, "B02"},  // a field without its digit
      {"..", -1, 9, 9, "zzz"},          {"", -1, 9, 9, "zzz"},
  };
  for (const auto& r : processor) {
    SCOPED_TRACE(r.text);
    FWVersion v = V(9, 9, "zzz");
    EXPECT_EQ(SplitFWVersion(r.text, &v), r.rc);
    EXPECT_EQ(v.major, r.major);
    EXPECT_EQ(v.minor, r.minor);
    EXPECT_STREQ(v.build, r.build);
  }
}

TEST(FirmwareVersion, LimitRules) {
  // Installed package 3.0 whose Limit is 2.0.
  const OstrelVersion installed = Versions(V(3, 0, "Q8V"), V(2, 0, "Q8V"));
  // Three rules are covered. An older package must not be below the installed Limit, and its own
  // Limit is ignored: 2.5 passes with a Limit of 9.9. The same version needs an equal Limit. A
  // newer package may not have a Limit above the installed version: 3.2 with Limit 3.1 is refused
  // over 3.0.
  struct {
    const char* name;
    OstrelVersion package;
    int allowed;
  } rows[] = {
      {"older than the installed Limit", Versions(V(1, 9, "Q8V"), V(1, 0, "Q8V")), -1},
      {"older, at the installed Limit", Versions(V(2, 0, "Q8V"), V(2, 0, "Q8V")), 0},
      {"older, above the installed Limit", Versions(V(2, 5, "Q8V"), V(9, 9, "Q8V")), 0},
      {"same, same Limit", Versions(V(3, 0, "Q8V"), V(2, 0, "Q8V")), 0},
      {"same, other Limit", Versions(V(3, 0, "Q8V"), V(2, 1, "Q8V")), -1},
      {"newer, Limit below the installed package", Versions(V(4, 0, "Q8V"), V(2, 0, "Q8V")), 0},
      {"newer, Limit at the installed package", Versions(V(4, 0, "Q8V"), V(3, 0, "Q8V")), 0},
      {"newer, Limit above the installed package", Versions(V(3, 2, "Q8V"), V(3, 1, "Q8V")), -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The direction comes from the two Package versions and selects which of the rules applies, so
    // it has to be worked out before the dependency check.
    const int d = ValidateFirmwareVersion(r.package.Package, installed.Package);
    EXPECT_EQ(ValidateVersionDependency(d, r.package, installed), r.allowed);
  }
  // The installed record checked against itself passes as the same version with the same Limit.
  // The refusal here is thus due to the difference value alone.
  EXPECT_EQ(ValidateVersionDependency(2, installed, installed), -1);
  EXPECT_EQ(ValidateVersionDependency(-2, installed, installed), -1);
}

TEST(FirmwareVersion, Preference) {
  // ValidateMIVArTesmarVersion takes no installed versions as arguments; they come from this
  // global, which is cleared so that nothing from another test takes part.
  memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
  sMivarEngineDB.MainVersion.Mivar = V(3, 0, "M12");
  sMivarEngineDB.MainVersion.Tesmar = V(3, 0, "R07");
  // When just one processor differs from the installed pair, that one alone is written. When both
  // differ both are written, and also when neither does, so installing the same package again
  // rewrites everything.
  struct {
    FWVersion mivar, tesmar;
    FW_UPDATE_PREFERENCE p;
  } rows[] = {
      {V(3, 1, "M12"), V(3, 0, "R07"), FW_MIVAR_ONLY},
      {V(3, 0, "M12"), V(3, 0, "R08"), FW_TESMAR_ONLY},
      {V(2, 9, "M12"), V(3, 0, "R06"), FW_BOTH_MIVAR_AND_TESMAR},
      {V(3, 0, "M12"), V(3, 0, "R07"), FW_BOTH_MIVAR_AND_TESMAR},
  };
  for (const auto& r : rows) {
    OstrelVersion pkg;
    memset(&pkg, 0, sizeof(pkg));
    pkg.Mivar = r.mivar;
    pkg.Tesmar = r.tesmar;
    // The package's overall difference must not sway the choice, hence each row runs with all
    // three values.
    for (int d : {FW_NEWER_VERSION, FW_SAME_VERSION, FW_OLDER_VERSION}) {
      SCOPED_TRACE(std::to_string(r.p) + " d " + std::to_string(d));
      EXPECT_EQ(ValidateMIVArTesmarVersion(d, pkg), r.p);
    }
    // With a difference value outside the three, both processors are chosen, even for the rows
    // where just one of them changed.
    EXPECT_EQ(ValidateMIVArTesmarVersion(7, pkg), FW_BOTH_MIVAR_AND_TESMAR);
  }
}

struct VersionFile : ::testing::Test {
  std::string folder;
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mivar-version-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Writes the text under the fixed file name and passes the folder, not the file, to the reader.
  // A second call in one test overwrites the first file, which is how a following package is
  // simulated.
  int Read(const std::string& xml, OstrelVersion* v) {
    mivartest::WriteFile(folder + "/Tavix_FWVersion.xml", xml);
    return GetFirmwareVersion(folder.c_str(), v);
  }
};

TEST_F(VersionFile, FormsAreReadIntoTheRecord) {
  // Left uninitialised: every field checked below has to be written by the call itself.
  OstrelVersion v;
  ASSERT_EQ(Read(mivarfixture::VersionXml("Q8V231", "Q8V120", "4.2.R07x", "5.3.M1"), &v), 0);
  EXPECT_STREQ(v.Package.build, "Q8V");
  // The hardware number is a global beside the record and follows the package text. The Limit text
  // "Q8V120" carries a 1 in that place, which must not replace the 2.
  EXPECT_EQ(gHardwareVersion, 2);
  EXPECT_EQ(v.Package.major, 3);
  EXPECT_EQ(v.Package.minor, 1);
  EXPECT_STREQ(v.Limit.build, "Q8V");
  EXPECT_EQ(v.Limit.major, 2);
  EXPECT_EQ(v.Limit.minor, 0);
  EXPECT_EQ(v.Tesmar.major, 4);
  EXPECT_EQ(v.Tesmar.minor, 2);
  EXPECT_STREQ(v.Tesmar.build, "R07");  // the first three characters
  EXPECT_EQ(v.Mivar.major, 5);
  EXPECT_EQ(v.Mivar.minor, 3);
  EXPECT_STREQ(v.Mivar.build, "M1");
  EXPECT_EQ(sReleaseDate.Date, 5);
  EXPECT_EQ(sReleaseDate.Month, 3);
  EXPECT_EQ(sReleaseDate.Year, 2014);
  EXPECT_STREQ(FilePath, (folder + "/Tavix_FWVersion.xml").c_str());
}

TEST_F(VersionFile, AProcessorVersionMissingAFieldLeavesThatPartEmpty) {
  OstrelVersion v;
  // SplitFWVersion returns -1 for both of these processor texts, yet the file as a whole is
  // accepted. The missing parts read as zero or empty because the record is cleared before it is
  // filled.
  ASSERT_EQ(Read(mivarfixture::VersionXml("Q8V231", "Q8V120", "4.2", "x"), &v), 0);
  EXPECT_EQ(v.Tesmar.major, 4);
  EXPECT_EQ(v.Tesmar.minor, 2);
  EXPECT_STREQ(v.Tesmar.build, "");
  EXPECT_EQ(v.Mivar.major, 0);
  EXPECT_EQ(v.Mivar.minor, 0);
}

TEST_F(VersionFile, NothingOfAnEarlierPackageSurvives) {
  OstrelVersion v;
  ASSERT_EQ(Read(mivarfixture::VersionXml("Q8V231", "Q8V120", "4.2.R07", "5.3.M12"), &v), 0);
  ASSERT_EQ(Read(mivarfixture::VersionXml("Q8V140", "Q8V120", "1.0.R01", "1.0.M01", ""), &v), 0);
  EXPECT_EQ(sReleaseDate.Date, 0);  // no date in this package: none kept from the last one
  EXPECT_EQ(sReleaseDate.Year, 0);
  EXPECT_EQ(gHardwareVersion, 1);
  // A package lacking its Tesmar element keeps nothing of the earlier one either.
  EXPECT_EQ(Read(mivarfixture::VersionXml("Q8V231", "Q8V120", "", "5.3.M12"), &v), -1);
  // The read before left 1.0.R01 here. The clearing must therefore happen on the failing path as
  // well.
  EXPECT_EQ(v.Tesmar.major, 0);
  EXPECT_STREQ(v.Tesmar.build, "");
}

TEST_F(VersionFile, Results) {
  // A date may be left out altogether, but one that is present must be complete and in range: day
  // 1 to 31, month 1 to 12, year 2013 to 3000. The package, Limit, Tesmar and MIVAr elements are
  // all required. Date attribute names are matched without regard to case, while the names of the
  // version attributes are not looked at.
  struct {
    const char* name;
    std::string xml;
    int rc;
  } rows[] = {
      {"complete", mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12"), 0},
      {"without ReleaseDate", mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", ""), 0},
      {"date at its bounds",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"31\" month=\"12\" year=\"3000\""), 0},
      {"date at its lower bounds",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "Date=\"1\" MONTH=\"1\" year=\"2013\""), 0},
      {"day 0",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"0\" month=\"1\" year=\"2014\""), -1},
      {"year 3001",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"1\" month=\"1\" year=\"3001\""), -1},
      {"day 32",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"32\" month=\"1\" year=\"2014\""), -1},
      {"month 0",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"1\" month=\"0\" year=\"2014\""), -1},
      {"month 13",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"1\" month=\"13\" year=\"2014\""), -1},
      {"year 2012",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"1\" month=\"1\" year=\"2012\""), -1},
      {"date lacking its year",
       mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", "date=\"1\" month=\"1\""), -1},
      {"without Limit, with a date", mivarfixture::VersionXml("Q8V230", "", "3.0.R07", "3.0.M12"), -1},
      {"without Limit or date", mivarfixture::VersionXml("Q8V230", "", "3.0.R07", "3.0.M12", ""), -1},
      {"without PackageVersion", mivarfixture::VersionXml("", "Q8V220", "3.0.R07", "3.0.M12"), -1},
      {"without MIVAr", mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", ""), -1},
      {"package version of 7 characters", mivarfixture::VersionXml("Q8V2301", "Q8V220", "3.0.R07", "3.0.M12"), -1},
      {"package version with a letter for a digit", mivarfixture::VersionXml("Q8V2a0", "Q8V220", "3.0.R07", "3.0.M12"),
       -1},
      {"elements lacking attributes", "<V><PackageVersion/><Limit/><Tesmar/><MIVAr/></V>", -1},
      {"attribute names do not matter",
       "<V><PackageVersion x=\"Q8V230\"/><Limit y=\"Q8V220\"/><Tesmar z=\"3.0.R07\"/><MIVAr q=\"3.0.M12\"/></V>", 0},
      {"only whitespace in the root", "<V>\n  \n</V>", -1},
      {"empty root", "<V/>", -1},
      {"not XML", "PackageVersion=Q8V230", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    OstrelVersion v;
    EXPECT_EQ(Read(r.xml, &v), r.rc);
  }
  OstrelVersion v;
  // These two call the reader directly, since Read would put a file into the fixture's own folder.
  // A missing folder and an overlong path must both end in -1.
  EXPECT_EQ(GetFirmwareVersion((folder + "/no/such/folder").c_str(), &v), -1);
  const std::string longFolder(300, 'f');
  EXPECT_EQ(GetFirmwareVersion(longFolder.c_str(), &v), -1);
}

}  // namespace
