#pragma once
// The settings of the program, kept in the registry key
// "\Software\Pondarix\V1" of the current user. Loaded and written straight
// back at start-up, written again only by the settings screen's save buttons.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/UnitDataSet.h"
#include "platform/core/Classes.h"
#include "platform/core/Types.h"

namespace px {

class TSettings : public TObject {
 public:
  static constexpr const char* KeyPath = "\\Software\\Pondarix\\V1";

  std::string Datasets;  // ends with "/" when set
  std::string Company;
  std::string LogoFile;
  std::string Database;
  Integer InitialDrawer = 0;
  std::string StartLanguage;  // Language as loaded; names the list values
  std::string Language;
  bool MustDrawer = false;
  std::string Password;  // 40 upper-case hex digits of the SHA-1, or empty
  bool MustEmployee = false;
  bool PasswordGiven = false;
  Integer Device = 0;  // 0 none, 1 the scale, 2 the receipt printer
  // The login on a database server (a "Database" of the form host:/path).
  // Set by the shop's administrator in the settings file, read at start and
  // never written back nor shown; empty: the client library's environment
  // (ISC_USER, ISC_PASSWORD) decides.
  std::string DatabaseUser;
  std::string DatabasePassword;
  // Seconds a database call may take (connecting included) before it is
  // given up; read like the two above. Values below 1 mean the default.
  Integer DatabaseTimeout = DefaultDatabaseTimeout;
  static constexpr Integer DefaultDatabaseTimeout = 30;
  // DatabaseTimeout within its sensible range.
  Integer DatabaseTimeoutSeconds() const;

  // Reads the values that exist. A value written without its type, or with
  // another one, that still reads as what its field needs (a text without
  // "str:", a whole number written as text) is taken, and the next Save
  // writes it with its type. One that cannot be read is reported (one
  // message box for the whole load, at every start while it stays so): its
  // field keeps its default for this run, and Save leaves the entry in the
  // file exactly as it is unless the field was changed meanwhile. Without
  // the key nothing is read. A settings folder or file that other users may
  // read is made private first, or reported.
  void Load();
  // Writes every value, creating the key when missing; nothing when even
  // that fails. The database login and time-out are the administrator's:
  // written only to give an entry its type.
  void Save();
  // The list value N of the start language ("31nlNLList"); empty when absent.
  std::string ReadList(Integer n);
  void WriteList(Integer n, const std::string& text);
  // The value "WindowBounds": where the main window goes when it is
  // restored from maximized, written by the window as it closes (see
  // TfrmMain); empty when absent.
  std::string ReadWindowBounds();
  void WriteWindowBounds(const std::string& text);
  // Asks for the password once per run; true when none is set.
  bool CheckPassword(const std::function<void()>& refused = {});
  // Asks for the password every time, whether or not it was given before
  // in this run (changing it needs it); true when none is set or the entry
  // is right. A refusal (a wrong entry or a cancel) runs `refused` at once,
  // before a wrong entry is told in a box.
  bool AskPassword(const std::function<void()>& refused = {});

  // The folder of the dataset files (and of the database when no location
  // is set): Datasets when set, else the per-user data folder.
  std::string DataFolder() const;

  // The names of the values that Load could not read and Save leaves alone.
  std::vector<std::string> WrongTypes() const;

 private:
  struct Value;
  std::vector<Value> values();
  // Text values the program keeps for its own layouts, outside the
  // settings proper: read and written one at a time.
  std::string readConvenience(const std::string& name);
  void writeConvenience(const std::string& name, const std::string& text);
  // Values Load could not read, with their fields' text as loaded: Save
  // leaves such a value alone while its field still holds that text.
  std::vector<std::pair<std::string, std::string>> unreadable_;
  // Administrator's values read without their type, for Save to mend.
  std::vector<std::string> mend_;
};

// The one settings object, made, loaded and saved by the start-up sequence.
extern TSettings* Settings;
void InitializeSettings();
void FinalizeSettings();

// $XDG_DATA_HOME/Pondarix/ ($HOME/.local/share/Pondarix/ when XDG_DATA_HOME
// is unset, empty or relative), ending with "/".
std::string UserDataFolder();

// The upper-case hexadecimal SHA-1 of the password's bytes, as stored.
std::string PasswordDigest(const std::string& password);

// The DisplayName field of a denomination record holds the package weight
// (1/10000 g), a tab and the name shown; a text without a tab is the name
// alone, with package weight 0.
Integer PackageWeight(const TMemRecord* denomination);
void SetPackageWeight(TMemRecord* denomination, Integer weight);
std::string DisplayNameText(const TMemRecord* denomination);
void SetDisplayNameText(TMemRecord* denomination, const std::string& name);

// Records of one currency with the same type and value lie next to each other
// in the denominations table: they are the issues of one denomination. The
// version is 0 for a denomination with one issue, else the record's 1-based
// place among its issues.
Integer DenominationVersion(const TMemRecord* denomination);

}  // namespace px
