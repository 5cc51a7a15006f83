#include "app/UnitSettings.h"

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "app/UnitGetPassword.h"
#include "app/UnitScreenSupport.h"
#include "data/UnitSHA.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/Registry.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitTranslation.h"
#include "ui/framework/UnitUtilities.h"

namespace px {

TSettings* Settings = nullptr;

namespace {

std::string listValueName(Integer n, const std::string& language) {
  return std::to_string(n) + language + "List";
}

// An entry written by hand without any type: "Database=/srv/counting.fdb".
bool untyped(const std::string& entry) {
  for (const char* prefix : {"str:", "int:", "hex:"})
    if (entry.starts_with(prefix)) return false;
  return true;
}

}  // namespace

struct TSettings::Value {
  const char* Name;
  std::variant<std::string*, Integer*, bool*> Field;
  // Set by the shop's administrator in the file, never by the program.
  bool Administrator = false;

  std::string text() const {
    if (auto* t = std::get_if<std::string*>(&Field)) return **t;
    if (auto* n = std::get_if<Integer*>(&Field)) return IntToStr(**n);
    return *std::get<bool*>(Field) ? "1" : "0";
  }
  const char* needs() const {
    if (std::holds_alternative<std::string*>(Field)) return "text";
    if (std::holds_alternative<Integer*>(Field)) return "a whole number";
    return "0 or 1";
  }
  // Reads the entry into the field when it can be read as the field's
  // type; mended tells that it was stored without that type.
  bool read(TRegistry& reg, bool& mended) const {
    const TRegDataType type = reg.GetDataType(Name);
    const std::string entry = reg.ReadStoredEntry(Name);
    mended = false;
    if (auto* t = std::get_if<std::string*>(&Field)) {
      if (type == rdString) {
        **t = reg.ReadString(Name);
        return true;
      }
      if (type != rdUnknown || !untyped(entry)) return false;
      **t = entry;
      mended = true;
      return true;
    }
    Integer number = 0;
    if (type == rdInteger) {
      number = reg.ReadInteger(Name);
    } else {
      const std::string text = type == rdString ? reg.ReadString(Name) : type == rdUnknown && untyped(entry) ? entry : "-";
      if (!TryStrToInt(text, number)) return false;
      mended = true;
    }
    if (auto* n = std::get_if<Integer*>(&Field)) **n = number;
    else *std::get<bool*>(Field) = number != 0;
    return true;
  }
  void write(TRegistry& reg) const {
    if (auto* t = std::get_if<std::string*>(&Field)) reg.WriteString(Name, **t);
    else if (auto* n = std::get_if<Integer*>(&Field)) reg.WriteInteger(Name, **n);
    else reg.WriteBool(Name, *std::get<bool*>(Field));
  }
};

// In the order in which they are read and written.
std::vector<TSettings::Value> TSettings::values() {
  return {{"Datasets", &Datasets},
          {"Company", &Company},
          {"LogoFile", &LogoFile},
          {"Database", &Database},
          {"Language", &Language},
          {"Password", &Password},
          {"InitialDrawer", &InitialDrawer},
          {"MustEmployee", &MustEmployee},
          {"MustDrawer", &MustDrawer},
          {"Device", &Device},
          {"DatabaseUser", &DatabaseUser, true},
          {"DatabasePassword", &DatabasePassword, true},
          {"DatabaseTimeout", &DatabaseTimeout, true}};
}

std::vector<std::string> TSettings::WrongTypes() const {
  std::vector<std::string> names;
  for (const auto& [name, loaded] : unreadable_) names.push_back(name);
  return names;
}

void TSettings::Load() {
  unreadable_.clear();
  mend_.clear();
  std::string report = TRegistry::MakeSettingsPrivate();
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (reg.OpenKeyReadOnly(KeyPath)) {
    std::string wrong;
    for (const Value& v : values()) {
      if (!reg.ValueExists(v.Name)) continue;
      bool mended = false;
      if (v.read(reg, mended)) {
        if (mended && v.Administrator) mend_.push_back(v.Name);
        continue;
      }
      OutputDebugString(std::string("Settings: '") + v.Name + "' cannot be read as " + v.needs() +
                        " (the value is ignored)");
      // The value is left out of the box: it may be a password.
      wrong += std::string("\n") + v.Name + " (" + v.needs() + ")";
      unreadable_.emplace_back(v.Name, v.text());
    }
    if (!Datasets.empty() && Datasets.back() != '/') Datasets += '/';
    if (Translations) Translations->SetLanguage(Language);
    StartLanguage = Language;
    if (!wrong.empty()) {
      if (!report.empty()) report += "\n\n";
      report += "These settings in " + TRegistry::RegistryFileName() + " cannot be read:" + wrong +
                "\n\nEach keeps its default for this run. They stay in the file as they are until they are "
                "corrected there or changed in the program.";
    }
  }
  if (!report.empty()) MessageDlg(report, mtWarning, TMsgDlgButtons{mbOK});
}

Integer TSettings::DatabaseTimeoutSeconds() const {
  if (DatabaseTimeout < 1) return DefaultDatabaseTimeout;
  // An hour is longer than anyone waits at a counting desk; a larger value
  // is a typing error, not a wish to wait for days.
  return DatabaseTimeout > 3600 ? 3600 : DatabaseTimeout;
}

void TSettings::Save() {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (!reg.OpenKey(KeyPath, true)) return;
  for (const Value& v : values()) {
    const auto kept = std::find_if(unreadable_.begin(), unreadable_.end(),
                                   [&](const auto& u) { return u.first == v.Name; });
    // What the user wrote and the program could not read stays for the
    // user to correct, unless the setting was changed here since.
    if (kept != unreadable_.end()) {
      if (kept->second == v.text()) continue;
      unreadable_.erase(kept);
    }
    const auto mend = std::find(mend_.begin(), mend_.end(), v.Name);
    if (v.Administrator && mend == mend_.end()) continue;
    v.write(reg);
    if (mend != mend_.end()) mend_.erase(mend);
  }
}

std::string TSettings::ReadList(Integer n) { return readConvenience(listValueName(n, StartLanguage)); }

void TSettings::WriteList(Integer n, const std::string& text) {
  writeConvenience(listValueName(n, StartLanguage), text);
}

std::string TSettings::ReadWindowBounds() { return readConvenience("WindowBounds"); }

void TSettings::WriteWindowBounds(const std::string& text) { writeConvenience("WindowBounds", text); }

std::string TSettings::readConvenience(const std::string& name) {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(KeyPath)) return {};
  if (!reg.ValueExists(name)) return {};
  try {
    return reg.ReadString(name);
  } catch (const ERegistryException& e) {
    // A layout stored with another type is no layout: the window or grid
    // keeps its own.
    OutputDebugString(std::string("Settings: ") + e.what());
    return {};
  }
}

void TSettings::writeConvenience(const std::string& name, const std::string& text) {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (!reg.OpenKey(KeyPath, true)) return;
  try {
    reg.WriteString(name, text);
  } catch (const ERegistryException& e) {
    // A layout is a convenience, stored while a screen or the window is
    // freed: a settings file that cannot be written must not break the
    // teardown.
    OutputDebugString(std::string("Settings: ") + e.what());
  }
}

std::string UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/Pondarix/";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/Pondarix/";
}

std::string TSettings::DataFolder() const { return Datasets.empty() ? UserDataFolder() : Datasets; }

std::string PasswordDigest(const std::string& password) {
  TSHADigest digest;
  SHA1OfString(Utf8ToAnsi(password), digest);
  AnsiString hex;
  SHA1DigestToHex(digest, hex);
  return hex;
}

bool TSettings::CheckPassword(const std::function<void()>& refused) {
  if (PasswordGiven) return true;
  if (Password.empty()) {
    PasswordGiven = true;
    return true;
  }
  PasswordGiven = AskPassword(refused);
  return PasswordGiven;
}

bool TSettings::AskPassword(const std::function<void()>& refused) {
  if (Password.empty()) return true;
  // A screen asks while it is created inside the main window's locked frame
  // switch; the dialog must be painted.
  ReleaseWindowUpdateLock();
  std::string entered;
  bool ok = false;
  {
    TObjectPtr<TfrmGetPassword> dialog(TfrmGetPassword::Create());
    ok = dialog->ShowModal() == mrOk;
    if (ok) entered = dialog->edPassword->Text();
  }
  // An entry with characters the single-byte form cannot hold was never set
  // as the password; its "?"s must not match one that holds "?".
  const bool right = ok && CharactersNotStored(entered).empty() && PasswordDigest(entered) == Password;
  // A wrong entry is told, not only refused: the screen that asked stays
  // empty, and a beep alone does not say why.
  // The refusal's tone sounds as the refusal is told, not once the box
  // has been read and closed.
  if (!right && refused) refused();
  if (ok && !right) MessageDlg(Translate("WrongPassword"), mtWarning, TMsgDlgButtons{mbOK});
  return right;
}

void InitializeSettings() {
  if (Settings) return;
  Settings = MakeObject<TSettings>().release();
  Settings->Load();
  Settings->Save();
}

void FinalizeSettings() {
  FreeObject(Settings);
  Settings = nullptr;
}

namespace {
const std::string displayNameField = "DisplayName";
}

// The field is read as it is written: weight first, then the name.
Integer PackageWeight(const TMemRecord* denomination) {
  const std::string text = denomination->GetAnsiStringByName(displayNameField);
  const size_t tab = text.find('\t');
  int32_t weight = 0;
  if (tab == std::string::npos || !TryStrToInt(std::string_view(text).substr(0, tab), weight)) return 0;
  return weight;
}

std::string DisplayNameText(const TMemRecord* denomination) {
  const std::string text = denomination->GetAnsiStringByName(displayNameField);
  const size_t tab = text.find('\t');
  return tab == std::string::npos ? text : text.substr(tab + 1);
}

void SetPackageWeight(TMemRecord* denomination, Integer weight) {
  denomination->SetAnsiStringByName(displayNameField, IntToStr(weight) + "\t" + DisplayNameText(denomination));
}

void SetDisplayNameText(TMemRecord* denomination, const std::string& name) {
  denomination->SetAnsiStringByName(displayNameField, IntToStr(PackageWeight(denomination)) + "\t" + name);
}

namespace {
bool sameDenomination(const TMemRecord* a, const TMemRecord* b) {
  static const std::string type = "Type", value = "Value";
  return a && b && a->GetAnsiString(0) == b->GetAnsiString(0) && a->GetIntegerByName(type) == b->GetIntegerByName(type) &&
         a->GetIntegerByName(value) == b->GetIntegerByName(value);
}
}  // namespace

Integer DenominationVersion(const TMemRecord* denomination) {
  if (!sameDenomination(denomination, denomination->GetPrior()) &&
      !sameDenomination(denomination, denomination->GetNext()))
    return 0;
  Integer version = 1;
  for (const TMemRecord* r = denomination->GetPrior(); sameDenomination(denomination, r); r = r->GetPrior()) ++version;
  return version;
}

}  // namespace px
