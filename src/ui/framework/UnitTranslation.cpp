/*
 * Keeps one global translation table and runs texts through it. The constructor takes a language
 * code from LC_ALL or LANG, reads the INI file's section names as the languages on offer and picks
 * one through SetLanguage. Translate then reads the current section under the lock, with the key
 * itself as the default. In record mode every lookup is written back into the in-memory file, and
 * the destructor writes that file out. FormatTranslationV puts values into a translated text, and
 * falls back to the key and the values when they do not fit. TranslateFormTexts runs the bracketed
 * texts of a root and of the components it lists through TranslateFormString, with the root's
 * class name as prefix.
 */
#include "ui/framework/UnitTranslation.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/gui/Controls.h"
#include "platform/gui/FormTexts.h"
#include "ui/framework/UnitQVRControls.h"
#include "ui/framework/UnitQVREdit.h"

namespace px {

TTranslations* Translations = nullptr;

std::string TTranslations::DefaultFileName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the string is cut at the byte count it returned.
  return std::string(buf, static_cast<size_t>(n)) + ".lang";
}

std::string TTranslations::LanguageCodeFromLocale(const std::string& locale) {
  // "nl_NL.UTF-8@euro" loses everything from the '.' on and becomes "nl_NL"; only the first
  // underscore is then dropped, giving "nlNL", while "de" stays "de".
  std::string s = locale.substr(0, locale.find_first_of(".@"));
  if (s.empty() || s == "C" || s == "POSIX") return {};
  auto us = s.find('_');
  if (us == std::string::npos) return s;
  return s.substr(0, us) + s.substr(us + 1);
}

TTranslations::TTranslations(const std::string& fileName) {
  // LC_ALL wins over LANG and an empty value counts as unset; with neither, defaultCode_ stays
  // empty.
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      defaultCode_ = LanguageCodeFromLocale(v);
      break;
    }
  }
  const char* rec = std::getenv("PX_TRANSLATION_RECORD");
  // Only the exact value "1" turns record mode on.
  recordMode_ = rec && std::string(rec) == "1";
  languageFile_ = std::make_unique<TMemIniFile>(fileName);
  sections_ = std::make_unique<TStringList>();
  languageFile_->ReadSections(*sections_);
  SetLanguage(defaultCode_);
}

TTranslations::~TTranslations() {
  std::lock_guard guard(lock_);
  if (recordMode_) {
    try {
      languageFile_->UpdateFile();
    } catch (const std::exception& e) {
      OutputDebugString(std::string("Translations: cannot write the recorded file: ") + e.what());
    }
  }
  languageFile_.reset();
  sections_.reset();
}

std::string TTranslations::Translate(const std::string& key) {
  std::lock_guard guard(lock_);
  std::string value = languageFile_->ReadString(current_, key, key);
  // Without a current section nothing is recorded; otherwise the value, which may be the key
  // itself, is stored under the key, so keys first met in this run land in the file.
  if (recordMode_ && !current_.empty()) {
    try {
      languageFile_->WriteString(current_, key, value);
    } catch (const EIniFileException&) {
      // A key the file format cannot hold is simply not recorded.
    }
  }
  return value;
}

std::string TTranslations::TranslateQualified(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? Translate(key) : Translate(prefix + "." + key);
}

void TTranslations::SetLanguage(const std::string& code) {
  std::lock_guard guard(lock_);
  // The match ignores case and keeps the file's spelling, so "NLNL" selects "nlNL"; with no match
  // the first section wins, and with no sections at all the code stays as given.
  current_ = code;
  bool found = false;
  for (Integer i = 0; i < sections_->Count(); ++i)
    if (SameText(sections_->Strings(i), code)) {
      current_ = sections_->Strings(i);
      found = true;
      break;
    }
  if (!found && sections_->Count() > 0) current_ = sections_->Strings(0);
}

std::string TTranslations::Current() {
  std::lock_guard guard(lock_);
  return current_;
}

std::vector<std::string> TTranslations::Sections() {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  for (Integer i = 0; i < sections_->Count(); ++i) out.push_back(sections_->Strings(i));
  return out;
}

std::string TTranslations::TranslateFormString(const std::string& className, const std::string& text) {
  // At least one character must sit between the brackets: "[OK]" looks up "TAbout.OK" for class
  // TAbout, while "[]" comes back unchanged.
  if (text.size() >= 3 && text.front() == '[' && text.back() == ']')
    return TranslateQualified(className, text.substr(1, text.size() - 2));
  return text;
}

void InitializeTranslations(const std::string& fileName) {
  // A later call keeps the existing table and ignores its file name.
  if (!Translations) Translations = new TTranslations(fileName);
}

void FinalizeTranslations() {
  delete Translations;
  Translations = nullptr;
}

std::string Translate(const std::string& key) { return Translations ? Translations->Translate(key) : key; }

std::string FormatTranslationV(const std::string& key, const std::string& text, std::span<const TFormatArg> args) {
  try {
    return FormatV(text, args);
  } catch (const EConvertError& e) {
    // Shared by every thread whose format fails, so each failing key is reported once per run.
    static std::mutex lock;
    static std::set<std::string> named;
    {
      std::lock_guard guard(lock);
      if (named.insert(key).second)
        std::fprintf(stderr, "The translation of \"%s\" cannot take its values (%s); it shows as its key.\n",
                     key.c_str(), e.what());
    }
    // The key followed by each value: key "Count" with 3 and true gives "Count 3 True".
    std::string shown = key;
    for (const TFormatArg& arg : args) {
      using Kind = TFormatArg::Kind;
      const char* spec = arg.kind == Kind::Integer || arg.kind == Kind::Int64       ? "%d"
                         : arg.kind == Kind::Cardinal || arg.kind == Kind::UInt64   ? "%u"
                         : arg.kind == Kind::Float || arg.kind == Kind::Currency    ? "%g"
                         : arg.kind == Kind::Pointer                                ? "%p"
                                                                                    : "%s";
      shown += " ";
      if (arg.kind == Kind::Boolean) shown += arg.boolean ? "True" : "False";
      else shown += FormatV(spec, std::span<const TFormatArg>(&arg, 1));
    }
    return shown;
  }
}

void TranslateFormTexts(TComponent* root) {
  if (!Translations || !root) return;
  // Every key takes the root's class name as prefix, also for the components the root owns.
  const std::string cls = root->ClassName();
  auto translate = [&](const std::string& text) { return Translations->TranslateFormString(cls, text); };
  auto pass = [&](TComponent* c) {
    TranslateComponentTexts(c, translate);
    // The framework's own controls carry texts the platform's pass cannot
    // see. Only texts that change are set: the setters lay the control out
    // again.
    auto retext = [&](const std::string& text, const auto& set) {
      const std::string t = translate(text);
      if (t != text) set(t);
    };
    if (auto* edit = dynamic_cast<TCustomQVREdit*>(c)) {
      retext(edit->LabelCaption(), [edit](const std::string& t) { edit->SetLabelCaption(t); });
      retext(edit->ValidationHint(), [edit](const std::string& t) { edit->SetValidationHint(t); });
    }
    if (auto* control = dynamic_cast<TCustomQVRControl*>(c))
      retext(control->LabelCaption(), [control](const std::string& t) { control->SetLabelCaption(t); });
  };
  pass(root);
  for (Integer i = 0; i < root->ComponentCount(); ++i) pass(root->Components(i));
}

}  // namespace px
