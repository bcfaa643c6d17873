// The display-details writers on the web database: update of row dispid 1,
// insert of the row when it is missing, refusal of dates that hold no three
// numbers, and literal storage of texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Bounded.h"
#include "CommonTestSupport.h"
#include "libMivarCommon/src/MIVArCommon.h"

using commontest::CommonTest;
using commontest::QueryInt;
using commontest::QueryText;
using commontest::WebDb;

namespace {

std::string Column(const char* column) {
  return QueryText(WebDb(), std::string("SELECT ") + column + " FROM tbl_displaydetails WHERE dispid = 1");
}

}  // namespace

class DisplayDetails : public CommonTest {};

TEST_F(DisplayDetails, EachWriterChangesOnlyItsColumns) {
  ASSERT_EQ(0, UpdateDisplayName("Lab Monitor 7"));
  EXPECT_EQ("Lab Monitor 7", Column("dispname"));
  EXPECT_EQ("Grading Suite 2", Column("location"));
  EXPECT_EQ("ASSET-0042", Column("idassettag"));

  ASSERT_EQ(0, UpdateDeploymentDate("05/06/2015"));
  EXPECT_EQ("5", Column("deploy_date"));
  EXPECT_EQ("6", Column("deploy_month"));
  EXPECT_EQ("2015", Column("deploy_year"));
  EXPECT_EQ("Lab Monitor 7", Column("dispname"));

  ASSERT_EQ(0, UpdateDeploymentLocation("Bob's room; DROP TABLE tbl_displaydetails --"));
  EXPECT_EQ("Bob's room; DROP TABLE tbl_displaydetails --", Column("location"));
  EXPECT_EQ(1, QueryInt(WebDb(), "SELECT COUNT(*) FROM tbl_displaydetails"));

  // What the writers store is what the monitor reader reports.
  MonitorInfo m{};
  ASSERT_EQ(0, GetMoinitorInfo(&m));
  EXPECT_STREQ("Lab Monitor 7", m.DisplayName);
}

TEST_F(DisplayDetails, AMissingRowIsInsertedWithTheOtherDetailsEmpty) {
  commontest::ExecSql(WebDb(), "DELETE FROM tbl_displaydetails");
  ASSERT_EQ(0, UpdateDeploymentDate("5/6/2015"));
  EXPECT_EQ(1, QueryInt(WebDb(), "SELECT COUNT(*) FROM tbl_displaydetails"));
  EXPECT_EQ("5", Column("deploy_date"));
  EXPECT_EQ("6", Column("deploy_month"));
  EXPECT_EQ("2015", Column("deploy_year"));
  for (const char* other : {"dispname", "location", "serialnumber", "idassettag", "createdat"}) {
    EXPECT_EQ("", Column(other)) << other;
  }
  commontest::ExecSql(WebDb(), "DELETE FROM tbl_displaydetails");
  ASSERT_EQ(0, UpdateDisplayName("Solo"));
  EXPECT_EQ("Solo", Column("dispname"));
  EXPECT_EQ("", Column("deploy_year"));
}

TEST_F(DisplayDetails, DatesWithoutThreeNumbersStoreNothing) {
  for (const char* bad : {"1/1", "", "a/b/c", "1-1-2020", "1/1/", "99999999999/1/2020", "1/1/99999999999"}) {
    EXPECT_EQ(-1, UpdateDeploymentDate(bad)) << bad;
  }
  EXPECT_EQ(-1, UpdateDeploymentDate(nullptr));
  EXPECT_EQ("15", Column("deploy_date"));
  EXPECT_EQ("6", Column("deploy_month"));
  EXPECT_EQ("2015", Column("deploy_year"));
}

TEST_F(DisplayDetails, AMissingTableOrDatabaseIsAFailure) {
  commontest::ExecSql(WebDb(), "DROP TABLE tbl_displaydetails");
  EXPECT_EQ(-1, UpdateDisplayName("x"));
  commontest::RemoveDb(WebDb());
  EXPECT_EQ(-1, UpdateDeploymentLocation("x"));
  EXPECT_FALSE(commontest::FileExists(WebDb()));
}

// The web database is the web application's file: a link at its name is not
// followed, and a statement that never ends (a view that yields no row in
// place of the table) is stopped at its bound; both are failures.
TEST_F(DisplayDetails, ALinkOrAnEndlessViewIsAFailure) {
  const std::string before = Column("dispname");
  const std::string real = WebDb() + ".real";
  ASSERT_EQ(std::rename(WebDb().c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), WebDb().c_str()), 0);
  EXPECT_EQ(-1, UpdateDisplayName("through a link"));
  EXPECT_EQ(QueryText(real, "SELECT dispname FROM tbl_displaydetails WHERE dispid = 1"), before);
  ASSERT_EQ(::unlink(WebDb().c_str()), 0);
  ASSERT_EQ(std::rename(real.c_str(), WebDb().c_str()), 0);

  commontest::ExecSql(WebDb(),
                      "DROP TABLE tbl_displaydetails; CREATE VIEW tbl_displaydetails AS WITH RECURSIVE r(x) AS "
                      "(SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT 1 AS dispid, 'n' AS dispname, 't' AS "
                      "idassettag, 'l' AS location, 'd' AS deploy_date, 'm' AS deploy_month, 'y' AS deploy_year "
                      "FROM r WHERE x < 0");
  // The statement is stopped at its bound, a second in real time at the tests'
  // time scale; past this one it was not stopped.
  mivartest::WithinBound(std::chrono::seconds(30), "a display name written through an endless view",
                         [] { EXPECT_EQ(-1, UpdateDisplayName("endless")); });
}
