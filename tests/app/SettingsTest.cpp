// The settings store: what Load reads, what Save writes, the per-language
// list values, the wrong-type fault and the password prompt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "app/UnitGetPassword.h"
#include "app/UnitSettings.h"
#include "platform/core/Debug.h"
#include "platform/core/Registry.h"
#include "platform/core/StringList.h"
#include "platform/gui/Forms.h"
#include "support/FileSizeLimit.h"
#include "ui/framework/UnitTranslation.h"

namespace px::test {
namespace {

TRegistry& openKey(TRegistry& reg) {
  EXPECT_TRUE(reg.OpenKey(TSettings::KeyPath, true));
  return reg;
}

TEST(Settings, FirstRunSaveCreatesTheTenValuesWithTheirTypes) {
  FreshHome home;
  TSettings s;
  s.Load();
  EXPECT_EQ(s.StartLanguage, "");
  {
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists(TSettings::KeyPath));
  }
  s.Save();
  TRegistry reg;
  openKey(reg);
  const std::pair<const char*, TRegDataType> values[] = {
      {"Datasets", rdString}, {"Company", rdString},        {"LogoFile", rdString},     {"Database", rdString},
      {"Language", rdString}, {"Password", rdString},       {"InitialDrawer", rdInteger},
      {"MustEmployee", rdInteger}, {"MustDrawer", rdInteger}, {"Device", rdInteger}};
  for (const auto& [name, type] : values) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reg.GetDataType(name), type);
    if (type == rdString) EXPECT_EQ(reg.ReadString(name), "");
    else EXPECT_EQ(reg.ReadInteger(name), 0);
  }
}

TEST(Settings, LoadReadsWhatSaveWroteAndEndsTheFolderWithOneDelimiter) {
  const struct {
    const char* stored;
    const char* loaded;
  } folders[] = {{"", ""}, {"/data/px", "/data/px/"}, {"/data/px/", "/data/px/"}, {"rel", "rel/"}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.stored);
    FreshHome home;
    TSettings a;
    a.Datasets = f.stored;
    a.Company = "Fa. \xC3\xA9t\xC3\xA9 = [x]; ";
    a.LogoFile = "/tmp/logo.png";
    a.Database = "db.fdb";
    a.Language = "nlNL";
    a.Password = "ABC";
    a.InitialDrawer = -250;
    a.MustEmployee = true;
    a.MustDrawer = false;
    a.Device = 2;
    a.Save();
    TSettings b;
    b.Load();
    EXPECT_EQ(b.Datasets, f.loaded);
    EXPECT_EQ(b.Company, a.Company);
    EXPECT_EQ(b.LogoFile, a.LogoFile);
    EXPECT_EQ(b.Database, a.Database);
    EXPECT_EQ(b.Language, "nlNL");
    EXPECT_EQ(b.StartLanguage, "nlNL");
    EXPECT_EQ(b.Password, "ABC");
    EXPECT_EQ(b.InitialDrawer, -250);
    EXPECT_TRUE(b.MustEmployee);
    EXPECT_FALSE(b.MustDrawer);
    EXPECT_EQ(b.Device, 2);
    EXPECT_FALSE(b.PasswordGiven);
  }
}

TEST(Settings, AbsentValuesKeepTheirFieldsAndSaveAddsThem) {
  FreshHome home;
  {
    TRegistry reg;
    openKey(reg).WriteInteger("Device", 1);
  }
  TSettings s;
  s.Company = "kept";
  s.Load();
  EXPECT_EQ(s.Device, 1);
  EXPECT_EQ(s.Company, "kept");
  s.Save();
  TRegistry reg;
  openKey(reg);
  EXPECT_EQ(reg.ReadString("Company"), "kept");
}

// The login on a database server and the time bound are set by the shop's
// administrator in the file: read at start, never written back.
TEST(Settings, TheDatabaseLoginAndTimeoutAreReadAndNeverWritten) {
  FreshHome home;
  TSettings s;
  EXPECT_EQ(s.DatabaseTimeoutSeconds(), 30);
  {
    TRegistry reg;
    openKey(reg).WriteString("DatabaseUser", "PXDESK");
    openKey(reg).WriteString("DatabasePassword", " p=w;d ");
    openKey(reg).WriteInteger("DatabaseTimeout", 7);
  }
  s.Load();
  EXPECT_EQ(s.DatabaseUser, "PXDESK");
  EXPECT_EQ(s.DatabasePassword, " p=w;d ");
  EXPECT_EQ(s.DatabaseTimeoutSeconds(), 7);
  {
    TRegistry reg;
    openKey(reg).DeleteValue("DatabasePassword");
  }
  s.Save();
  TRegistry reg;
  openKey(reg);
  EXPECT_FALSE(reg.ValueExists("DatabasePassword"));
  EXPECT_EQ(reg.ReadString("DatabaseUser"), "PXDESK");  // as the administrator left it
  for (const auto& [stored, seconds] : {std::pair{0, 30}, {-5, 30}, {1, 1}, {100000, 3600}}) {
    s.DatabaseTimeout = stored;
    EXPECT_EQ(s.DatabaseTimeoutSeconds(), seconds) << stored;
  }
}

// The entries of the settings key as the file holds them.
std::map<std::string, std::string> storedEntries() {
  TRegistry reg;
  std::map<std::string, std::string> entries;
  if (!reg.OpenKeyReadOnly(TSettings::KeyPath)) return entries;
  TStringList names;
  reg.GetValueNames(names);
  for (Integer i = 0; i < names.Count(); ++i) entries[names[i]] = reg.ReadStoredEntry(names[i]);
  return entries;
}

// A settings file edited by hand: a value that reads as what its setting
// needs is taken and gets its type prefix; one that cannot be read is
// reported at every start, serves its default for the run and stays in the
// file exactly as written until the setting itself is changed.
TEST(Settings, HandEditedValuesAreTakenOrKeptAsWritten) {
  FreshHome home;
  std::filesystem::create_directories(std::filesystem::path(home.SettingsFile()).parent_path());
  WriteFileBytes(home.SettingsFile(),
                 "[Software\\Pondarix\\V1]\n"
                 "Database=/srv/counting.fdb\n"
                 "Company=int:7\n"
                 "LogoFile=str:logo.png\n"
                 "Password=hex:zz\n"
                 "InitialDrawer=str:5\n"
                 "MustEmployee=str:yes\n"
                 "MustDrawer=str:1\n"
                 "Device=2\n"
                 "DatabaseUser=PXDESK\n"
                 "DatabasePassword=int:4711\n"
                 "DatabaseTimeout=str:12\n");
  std::vector<std::string> boxes;
  auto old = SetMessageDlgHook([&](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
    boxes.push_back(text);
    return mrOk;
  });
  struct Restore {
    TMessageDlgHook hook;
    ~Restore() { SetMessageDlgHook(hook); }
  } restore{old};
  const std::vector<std::string> unreadable = {"Company", "Password", "MustEmployee", "DatabasePassword"};
  const std::map<std::string, std::string> mended = {
      {"Database", "str:/srv/counting.fdb"}, {"LogoFile", "str:logo.png"}, {"InitialDrawer", "int:5"},
      {"MustDrawer", "int:1"},           {"Device", "int:2"},         {"DatabaseUser", "str:PXDESK"},
      {"DatabaseTimeout", "int:12"},     {"Company", "int:7"},        {"Password", "hex:zz"},
      {"MustEmployee", "str:yes"},       {"DatabasePassword", "int:4711"}, {"Language", "str:"},
      {"Datasets", "str:"}};
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    boxes.clear();
    TSettings s;
    s.Company = "before";
    s.Load();
    EXPECT_EQ(s.Database, "/srv/counting.fdb");
    EXPECT_EQ(s.LogoFile, "logo.png");
    EXPECT_EQ(s.InitialDrawer, 5);
    EXPECT_TRUE(s.MustDrawer);
    EXPECT_EQ(s.Device, 2);
    EXPECT_EQ(s.DatabaseUser, "PXDESK");
    EXPECT_EQ(s.DatabaseTimeoutSeconds(), 12);
    // The defaults serve for the values that cannot be read.
    EXPECT_EQ(s.Company, "before");
    EXPECT_EQ(s.Password, "");
    EXPECT_FALSE(s.MustEmployee);
    EXPECT_EQ(s.DatabasePassword, "");
    EXPECT_EQ(s.WrongTypes(), unreadable);
    ASSERT_EQ(boxes.size(), 1u);
    for (const std::string& name : unreadable) EXPECT_NE(boxes[0].find(name + " ("), std::string::npos) << name;
    for (const char* name : {"Database ", "InitialDrawer", "DatabaseUser"})
      EXPECT_EQ(boxes[0].find(name), std::string::npos) << name;
    // A box is no place for a password, even one that cannot be read.
    EXPECT_EQ(boxes[0].find("4711"), std::string::npos);
    // Saved at every start: the first one mends, neither touches the rest.
    s.Save();
    EXPECT_EQ(storedEntries(), mended);
  }
  // A setting changed in the program is written, and no longer reported.
  TSettings s;
  s.Load();
  s.Company = "Corner Shop";
  s.Save();
  EXPECT_EQ(storedEntries()["Company"], "str:Corner Shop");
  boxes.clear();
  s.Load();
  EXPECT_EQ(s.WrongTypes(), (std::vector<std::string>{"Password", "MustEmployee", "DatabasePassword"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].find("Company"), std::string::npos);
}

// The file holds the password's digest and may hold a database login: it is
// written 0600 whatever the umask, and a folder or file others may read is
// made private at start.
TEST(Settings, TheSettingsFileAndFolderArePrivate) {
  FreshHome home;
  const std::string file = home.SettingsFile();
  const std::string folder = std::filesystem::path(file).parent_path().string();
  auto mode = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  const mode_t umaskBefore = ::umask(0);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{umaskBefore};
  TSettings s;
  s.Save();
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
  // A save replaces the file with a new one that is private too.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  s.Company = "changed";
  s.Save();
  EXPECT_EQ(mode(file), 0600u);
  // An earlier version left both open to others: the next start closes them.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  std::vector<std::string> boxes;
  auto old = SetMessageDlgHook([&](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
    boxes.push_back(text);
    return mrOk;
  });
  s.Load();
  SetMessageDlgHook(old);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
}

TEST(Settings, ListValuesAreNamedByTheStartLanguage) {
  FreshHome home;
  TSettings s;
  EXPECT_EQ(s.ReadList(31), "");  // no key at all
  s.Language = "nlNL";
  s.Save();
  s.Load();
  s.WriteList(31, "layout a");
  s.Language = "deDE";  // chosen during the run: names stay until the next start
  s.WriteList(41, "layout b");
  EXPECT_EQ(s.ReadList(31), "layout a");
  EXPECT_EQ(s.ReadList(32), "");
  TRegistry reg;
  openKey(reg);
  EXPECT_EQ(reg.ReadString("31nlNLList"), "layout a");
  EXPECT_EQ(reg.ReadString("41nlNLList"), "layout b");

  // The screens store their layouts while they are freed: one that cannot
  // be written (the disk is full) goes to the debug output, not up through
  // the screen's teardown.
  TDebugCapture debug;
  {
    FileSizeLimit full(1);
    EXPECT_NO_THROW(s.WriteList(61, std::string(200, 'x')));
  }
  EXPECT_EQ(s.ReadList(61), "");
  ASSERT_EQ(debug.Lines().size(), 1u);
  EXPECT_EQ(debug.Lines()[0].rfind("Settings: Failed to set data for '61nlNLList'", 0), 0u) << debug.Lines()[0];
}

// The prompt, answered through the modal hook; digests from Python's hashlib.
class PasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    oldBox_ = SetMessageDlgHook([this](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
      boxes_.push_back(text);
      return mrOk;
    });
    old_ = SetShowModalHook([this](TForm& form) {
      ++asked_;
      auto* dialog = dynamic_cast<TfrmGetPassword*>(&form);
      EXPECT_NE(dialog, nullptr);
      if (dialog) {
        EXPECT_EQ(dialog->edPassword->PasswordChar(), '*');
        dialog->edPassword->SetText(entry_);
      }
      return answer_;
    });
  }
  void TearDown() override {
    SetShowModalHook(old_);
    SetMessageDlgHook(oldBox_);
  }
  TShowModalHook old_;
  TMessageDlgHook oldBox_;
  std::vector<std::string> boxes_;
  int asked_ = 0;
  std::string entry_;
  TModalResult answer_ = mrOk;
};

TEST_F(PasswordPrompt, EmptyPasswordNeverAsks) {
  TSettings s;
  EXPECT_TRUE(s.CheckPassword());
  EXPECT_TRUE(s.CheckPassword());
  EXPECT_EQ(asked_, 0);
  EXPECT_TRUE(s.PasswordGiven);
}

TEST_F(PasswordPrompt, RightEntryIsAskedOnceWrongOrCancelAskAgain) {
  TSettings s;
  // "pässwort" as the program's 8-bit text: the digest covers its single-byte form.
  s.Password = PythonSha1Upper("p\xE4sswort");
  ASSERT_EQ(s.Password.size(), 40u);
  EXPECT_EQ(PasswordDigest("p\xC3\xA4sswort"), s.Password);

  entry_ = "wrong";
  EXPECT_FALSE(s.CheckPassword());
  // A wrong password is told; a cancel is not.
  EXPECT_EQ(boxes_, std::vector<std::string>{Translate("WrongPassword")});
  answer_ = mrCancel;
  entry_ = "p\xC3\xA4sswort";
  EXPECT_FALSE(s.CheckPassword());
  EXPECT_EQ(asked_, 2);
  EXPECT_EQ(boxes_.size(), 1u);
  answer_ = mrOk;
  EXPECT_TRUE(s.CheckPassword());
  EXPECT_TRUE(s.CheckPassword());
  EXPECT_EQ(asked_, 3);
}

// Characters outside the single-byte code page would all become "?": such
// an entry never opens a password that holds "?".
TEST_F(PasswordPrompt, CharactersOutsideTheCodePageNeverMatch) {
  TSettings s;
  s.Password = PythonSha1Upper("a??");
  entry_ = "a\u0416\u0416";
  EXPECT_FALSE(s.CheckPassword());
  entry_ = "a??";
  EXPECT_TRUE(s.CheckPassword());
}

TEST_F(PasswordPrompt, LowerCaseStoredDigestNeverMatches) {
  TSettings s;
  std::string lower = PythonSha1Upper("secret");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  s.Password = lower;
  entry_ = "secret";
  EXPECT_FALSE(s.CheckPassword());
  EXPECT_EQ(asked_, 1);
}

}  // namespace
}  // namespace px::test
