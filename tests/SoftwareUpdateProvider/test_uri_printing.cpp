// The URI printed for an InstallFromURI request: the scheme, host, port and
// path of a URI libcurl parses, nothing of its user information whatever the
// password holds, and nothing at all of one whose user information cannot be
// told apart from the rest.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Tavix_Vireon_FirmwareDownload.h"

namespace {

struct UriCase {
  const char* name;
  const char* uri;
  const char* printed;
};

// Every case's user is "fwloader"; the password's parts are "Tr0" and "ub4dor".
const UriCase kUriCases[] = {
    {"NoUserInformation", "http://127.0.0.1:8080/fw/Q48v_Firmware_1.tar.gz",
     "http://127.0.0.1:8080/fw/Q48v_Firmware_1.tar.gz"},
    {"UserWithoutPassword", "https://fwloader@host.example/Q48v_Firmware_1.tar.gz",
     "https://host.example/Q48v_Firmware_1.tar.gz"},
    {"PlainPassword", "http://fwloader:Tr0ub4dor@127.0.0.1:8080/Q48v_Firmware_1.tar.gz",
     "http://127.0.0.1:8080/Q48v_Firmware_1.tar.gz"},
    {"QuestionMarkInPassword", "http://fwloader:Tr0?ub4dor@host.example/Q48v_Firmware_1.tar.gz", ""},
    {"HashInPassword", "http://fwloader:Tr0#ub4dor@host.example/Q48v_Firmware_1.tar.gz", ""},
    {"AtSignInPassword", "http://fwloader:Tr0@ub4dor@host.example/Q48v_Firmware_1.tar.gz", ""},
    {"PercentInPassword", "ftp://fwloader:Tr0%ub4dor@host.example:2121/Q48v_Firmware_1.tar.gz",
     "ftp://host.example:2121/Q48v_Firmware_1.tar.gz"},
    {"EncodedAtSignInPassword", "ftp://fwloader:Tr0%40ub4dor@host.example/Q48v_Firmware_1.tar.gz",
     "ftp://host.example/Q48v_Firmware_1.tar.gz"},
    {"SlashInPassword", "ftp://fwloader:Tr0/ub4dor@host.example/Q48v_Firmware_1.tar.gz", ""},
    // Parsed as host "fwloader", port 123 and a path holding the rest.
    {"SlashAfterDigitsInPassword", "http://fwloader:123/Tr0ub4dor@host.example/Q48v_Firmware_1.tar.gz", ""},
    {"QueryHoldingTheAtSign", "http://host.example/Q48v_Firmware_1.tar.gz?fwloader:Tr0ub4dor@x", ""},
    {"NotAUri", "fwloader:Tr0ub4dor", ""},
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

class UriForPrinting : public testing::TestWithParam<UriCase> {};

TEST_P(UriForPrinting, PrintsNoPartOfTheUserInformation) {
  const UriCase& c = GetParam();
  const std::string printed = TvUriForPrinting(c.uri);
  EXPECT_EQ(printed, c.printed);
  for (const char* secret : {"fwloader", "Tr0", "ub4dor", "123", "@"})
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " in " << printed;
}

INSTANTIATE_TEST_SUITE_P(Passwords, UriForPrinting, testing::ValuesIn(kUriCases),
                         [](const testing::TestParamInfo<UriCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
