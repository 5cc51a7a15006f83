// The screens when the database cannot be used as it is: Count opens idle
// with the reason, its details and Try again in the sheet area, and a screen
// that cannot be made leaves the one shown before; History reads a copy of a
// database file that may only be read and says so, and of one that may not
// even be read says what Count says.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ScreensFixture.h"
#include "app/UnitCountFrame.h"
#include "app/UnitHistoryFrame.h"
#include "support/WithoutFileRights.h"

namespace px::test {
namespace {

namespace fs = std::filesystem;

std::string problemText(TfraCount* count) {
  auto* label = dynamic_cast<TLabel*>(count->FindComponent("lblDatabaseProblem"));
  return label ? label->Caption() : std::string();
}
std::string problemDetails(TfraCount* count) {
  auto* memo = dynamic_cast<TMemo*>(count->FindComponent("mmDatabaseProblem"));
  return memo ? memo->Lines().Text() : std::string();
}

TEST(DatabaseProblemScreens, CountWhileTheServerIsDownOpensIdleAndTriesAgain) {
  ScreensProgram program;
  const std::string local = dmDatabase->DB->DatabaseName();
  dmDatabase->DB->SetConnected(false);
  Settings->Database = "127.0.0.1/9:/srv/shop.fdb";
  dmDatabase->DataModuleCreate(nullptr);
  auto* count = program.Show<TfraCount>(TfraCount::FrameNumber);
  ASSERT_NE(nullptr, count);
  EXPECT_EQ(count, program.form->ContentLink() ? program.form->ContentLink()->GetComponent() : nullptr);
  ASSERT_NE(nullptr, count->DatabaseProblem());
  EXPECT_TRUE(program.boxes.empty());
  EXPECT_EQ("Could not connect to the database server 127.0.0.1/9 as user (none): nothing answers on its port.",
            problemText(count));
  EXPECT_NE(std::string::npos, problemDetails(count).find("Server: 127.0.0.1/9")) << problemDetails(count);
  // A receipt waits meanwhile: no counting starts without the employees.
  count->pnlMainDblClick(nullptr);
  ScreensProgram::PumpUntil([] { return !WaitingResults().Empty(); });
  EXPECT_FALSE(count->Counting());
  // Still down: the same again, no box.
  count->btnTryAgainClick(nullptr);
  ASSERT_NE(nullptr, count->DatabaseProblem());
  EXPECT_TRUE(program.boxes.empty());
  // Another screen that cannot be made gives the window back this one.
  EXPECT_THROW(program.Show<TfraHistory>(TfraHistory::FrameNumber), EDatabaseUnavailable);
  ASSERT_NE(nullptr, program.form->ContentLink());
  count = dynamic_cast<TfraCount*>(program.form->ContentLink()->GetComponent());
  ASSERT_NE(nullptr, count);
  ASSERT_NE(nullptr, count->DatabaseProblem());
  // Back: the waiting receipt becomes the sheet.
  Settings->Database = local;
  dmDatabase->DataModuleCreate(nullptr);
  count->btnTryAgainClick(nullptr);
  EXPECT_EQ(nullptr, count->DatabaseProblem());
  EXPECT_TRUE(count->Counting());
}

TEST(DatabaseProblemScreens, AReadOnlyDatabaseIsShownFromACopyAndCountRefuses) {
  ScreensProgram program;
  dmDatabase->AddCounting(-1, Now(), "x", "EUR", "K1", "Shop", Currency(10));
  const std::string file = program.DatabaseFile();
  dmDatabase->DB->SetConnected(false);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    WithoutFileRights user;
    auto* history = program.Show<TfraHistory>(TfraHistory::FrameNumber);
    ASSERT_NE(nullptr, history);
    EXPECT_NE(std::string::npos, history->pnlMain->Caption().find("a temporary copy")) << history->pnlMain->Caption();
    EXPECT_TRUE(dmDatabase->ReadingCopy());
    auto* count = program.Show<TfraCount>(TfraCount::FrameNumber);
    ASSERT_NE(nullptr, count);
    ASSERT_NE(nullptr, count->DatabaseProblem());
    EXPECT_EQ(0u, problemText(count).find("The database file " + file + " may only be read")) << problemText(count);
    EXPECT_NE(std::string::npos, problemDetails(count).find("GDS Code")) << problemDetails(count);
    EXPECT_FALSE(dmDatabase->ReadingCopy());
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// A file that may not be read (restored as root, say) cannot be copied
// either: History says so in Count's words, the system's reason in the
// details, and neither screen shows a library's own text.
TEST(DatabaseProblemScreens, ADatabaseThatMayNotBeReadIsSaidAlikeOnBothScreens) {
  ScreensProgram program;
  const std::string file = program.DatabaseFile();
  dmDatabase->DB->SetConnected(false);
  fs::permissions(file, fs::perms::none);
  {
    WithoutFileRights user;
    std::string message, details;
    try {
      program.Show<TfraHistory>(TfraHistory::FrameNumber);
      ADD_FAILURE() << "History opened";
    } catch (const EDatabaseFileProblem& e) {
      message = e.Message();
      details = e.Details();
    }
    EXPECT_EQ(0u, message.find("The database file " + file + " may not be read by this program's user.")) << message;
    EXPECT_NE(std::string::npos, details.find("Database: " + file)) << details;
    // The system's words, in the user's language.
    EXPECT_NE(std::string::npos, details.find(file + ": " + std::system_category().message(EACCES))) << details;
    EXPECT_EQ(std::string::npos, (message + details).find("filesystem error")) << message << details;
    EXPECT_FALSE(dmDatabase->ReadingCopy());
    auto* count = program.Show<TfraCount>(TfraCount::FrameNumber);
    ASSERT_NE(nullptr, count);
    ASSERT_NE(nullptr, count->DatabaseProblem());
    EXPECT_EQ(message, problemText(count));
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace px::test
