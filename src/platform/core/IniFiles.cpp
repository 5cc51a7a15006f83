/*
 * Keeps an INI file in memory as a preamble and sections of lines, with case-folded maps from
 * names to positions, and writes the whole text back. TCustomIniFile turns integers, booleans and
 * floats into strings through the virtual string reads and writes. TMemIniFile parses text into
 * sections, keeps comments and other non-entry lines in place, and rebuilds the text in GetStrings
 * and FileText. TIniFile reloads before a read when the file's stat stamp changed, and runs each
 * change under a folder lock: reload, change, then save through SaveFileAtomically only when the
 * text differs. Writes reject text that would read back differently.
 */
#include "platform/core/IniFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "platform/core/CodePages.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "platform/core/StringUtils.h"

namespace px {

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

// The form in which names are compared: lower case, by the Unicode rules for
// text outside ASCII.
std::string fold(std::string_view s) {
  // Text that is all ASCII skips the conversion to Unicode and back.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return LowerCase(s);
  return UnicodeToUtf8(UnicodeLowerCase(Utf8ToUnicode(s)));
}

// Bytes that are not valid UTF-8 are taken as ANSI text and converted, so a file in that code page
// still loads as UTF-8.
std::string asUtf8(std::string_view s) { return IsValidUtf8(s) ? std::string(s) : AnsiToUtf8(s); }

[[noreturn]] void raiseNotStorable(const std::string& text) {
  throw EIniFileException("Cannot store \"" + text + "\" in an INI file");
}

// What a write stores: trimmed UTF-8 that reads back the same.
std::string storable(std::string_view s) {
  // Trimming comes before the check, so a trailing line break is dropped quietly; only a break
  // inside the text raises.
  std::string text = asUtf8(Trim(s));
  if (text.find_first_of("\r\n") != std::string::npos) raiseNotStorable(text);
  return text;
}

// An entry whose line would read back as something else (a comment, a
// section header, another name) cannot be written.
void checkEntry(const std::string& name, const std::string& value) {
  std::string line = name + "=" + value;
  // For example, name "[x" with value "y]" gives "[x=y]", which would load as a section header.
  if (name.find('=') != std::string::npos || line.starts_with(';') || (line.starts_with('[') && line.ends_with(']')))
    raiseNotStorable(line);
}

const TFormatSettings& fileFormat() {
  // Numbers in files do not depend on the user's locale.
  static const TFormatSettings settings = DefaultFormatSettings();
  return settings;
}

}  // namespace

// ---------------------------------------------------------------- TCustomIniFile

Integer TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, Integer defaultValue) {
  // A missing entry reads as "", which StrToIntDef turns into the default, as it does any text
  // that is no integer.
  return StrToIntDef(ReadString(section, ident, ""), defaultValue);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, Integer value) {
  WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) {
  // Any nonzero integer reads as true, so a stored "2" is true.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& section, const std::string& ident, double defaultValue) {
  std::string text = ReadString(section, ident, "");
  double value;
  // Empty text returns the default without parsing; the fixed format keeps numbers independent of
  // the user's locale.
  return !text.empty() && TryStrToFloat(text, value, fileFormat()) ? value : defaultValue;
}

void TCustomIniFile::WriteFloat(const std::string& section, const std::string& ident, double value) {
  WriteString(section, ident, FloatToStr(value, fileFormat()));
}

// ---------------------------------------------------------------- TMemIniFile

struct TMemIniFile::Data {
  struct Line {
    // A comment or a line without '=' keeps its whole trimmed text in name, so a rewrite
    // reproduces it.
    std::string name;  // the whole text for a line that is no entry
    std::string value;
    bool entry = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
    // Later entries with the same folded name stay in lines and in the file, but are never read or
    // changed.
    std::unordered_map<std::string, size_t> keys;  // folded name -> its first entry

    const Line* find(std::string_view ident) const {
      auto it = keys.find(fold(ident));
      return it == keys.end() ? nullptr : &lines[it->second];
    }
    void add(std::string name, std::string value) {
      // try_emplace leaves an earlier index in place, so the first occurrence of a name wins.
      keys.try_emplace(fold(name), lines.size());
      lines.push_back(Line{std::move(name), std::move(value), true});
    }
    // Needed after lines are erased, because the stored indexes shift.
    void reindex() {
      keys.clear();
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].entry) keys.try_emplace(fold(lines[i].name), i);
    }
    // First occurrences of each name, in file order.
    template <class F>
    void forEachEntry(F f) const {
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].entry && keys.at(fold(lines[i].name)) == i) f(lines[i]);
    }
  };

  // Lines before any header, kept as text even when they look like entries.
  std::vector<std::string> preamble;  // lines before the first section
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> index;  // folded name -> section
  bool bom = false;

  Section* find(std::string_view name) {
    // The name is trimmed before folding, matching SetStrings, which trims header text.
    auto it = index.find(fold(Trim(name)));
    return it == index.end() ? nullptr : &sections[it->second];
  }
  size_t findOrAdd(const std::string& name) {
    // With "Main" stored, findOrAdd("MAIN") returns its index without adding, and the stored
    // spelling "Main" stays.
    auto [it, added] = index.try_emplace(fold(name), sections.size());
    if (added) sections.push_back(Section{name, {}, {}});
    return it->second;
  }
  void reindex() {
    index.clear();
    for (size_t i = 0; i < sections.size(); ++i) index.try_emplace(fold(sections[i].name), i);
  }
};

TMemIniFile::TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName), data_(std::make_unique<Data>()) {
  loadFile();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::loadFile() {
  if (fileName_.empty()) return;
  struct stat info;
  // A missing file, or a path through something that is no folder, leaves the data empty; any
  // other stat failure falls through to the read.
  if (::stat(fileName_.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
  LoadFromString(ReadFileToString(fileName_));
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& defaultValue) {
  // TIniFile uses this hook to reload the file when it changed on disk.
  BeforeRead();
  const Data::Section* s = data_->find(section);
  const Data::Line* line = s ? s->find(Trim(ident)) : nullptr;
  return line ? line->value : defaultValue;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  // All three are made storable and checked before Change runs, so a rejected write touches
  // neither memory nor file.
  std::string name = storable(ident);
  std::string text = storable(value);
  std::string sectionName = storable(section);
  checkEntry(name, text);
  // An existing entry gets its new value in place, keeping its position and the spelling of its
  // name; a new one goes to the end of its section.
  Change([&] {
    Data::Section& s = data_->sections[data_->findOrAdd(sectionName)];
    auto it = s.keys.find(fold(name));
    if (it != s.keys.end())
      s.lines[it->second].value = std::move(text);
    else
      s.add(std::move(name), std::move(text));
  });
}

void TMemIniFile::ReadSection(const std::string& section, TStrings& strings) {
  BeforeRead();
  UpdateStrings(strings, [&] {
    strings.Clear();
    if (const Data::Section* s = data_->find(section))
      s->forEachEntry([&](const Data::Line& line) { strings.Add(line.name); });
  });
}

void TMemIniFile::ReadSections(TStrings& strings) {
  BeforeRead();
  UpdateStrings(strings, [&] {
    strings.Clear();
    // Sections come in file order, empty ones included.
    for (const auto& s : data_->sections) strings.Add(s.name);
  });
}

void TMemIniFile::ReadSectionValues(const std::string& section, TStrings& strings) {
  BeforeRead();
  UpdateStrings(strings, [&] {
    strings.Clear();
    if (const Data::Section* s = data_->find(section))
      s->forEachEntry([&](const Data::Line& line) { strings.Add(line.name + "=" + line.value); });
  });
}

bool TMemIniFile::SectionExists(const std::string& section) {
  BeforeRead();
  return data_->find(section) != nullptr;
}

bool TMemIniFile::ValueExists(const std::string& section, const std::string& ident) {
  BeforeRead();
  const Data::Section* s = data_->find(section);
  return s && s->find(Trim(ident));
}

void TMemIniFile::EraseSection(const std::string& section) {
  Change([&] {
    Data::Section* s = data_->find(section);
    if (!s) return;
    // The pointer difference gives the section's position; erasing shifts the later ones, so the
    // map is rebuilt.
    data_->sections.erase(data_->sections.begin() + (s - data_->sections.data()));
    data_->reindex();
  });
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Change([&] {
    Data::Section* s = data_->find(section);
    if (!s) return;
    std::string key = fold(Trim(ident));
    // Every entry with the name goes, duplicates included, while comments stay; when nothing
    // matched, the indexes remain valid and are not rebuilt.
    auto end = std::remove_if(s->lines.begin(), s->lines.end(),
                              [&](const Data::Line& line) { return line.entry && fold(line.name) == key; });
    if (end == s->lines.end()) return;
    s->lines.erase(end, s->lines.end());
    s->reindex();
  });
}

void TMemIniFile::UpdateFile() {
  if (fileName_.empty()) return;
  std::string text = FileText();
  SaveFileAtomically(fileName_, [&text](TStream& file) { file.WriteBuffer(text); }, fileMode_);
}

void TMemIniFile::AddSection(const std::string& section) {
  std::string name = storable(section);
  Change([&] { data_->findOrAdd(name); });
}

// This also resets the byte-order mark flag; SetStrings saves and restores it around the call.
void TMemIniFile::Clear() { *data_ = Data(); }

void TMemIniFile::LoadFromString(std::string_view bytes) {
  // The mark is stripped before decoding and remembered so FileText writes it back.
  bool bom = bytes.starts_with(utf8Bom);
  if (bom) bytes.remove_prefix(utf8Bom.size());
  TStringList lines;
  lines.SetText(asUtf8(bytes));
  SetStrings(lines);
  // Set after SetStrings, which keeps the previous flag, so the loaded text decides.
  data_->bom = bom;
}

void TMemIniFile::LoadFromStream(TStream& stream) {
  // Only the bytes from the current position to the end are loaded.
  TBytes bytes = stream.ReadBytes(stream.Size() - stream.Position());
  LoadFromString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TMemIniFile::GetStrings(TStrings& lines) const {
  UpdateStrings(lines, [&] {
    lines.Clear();
    for (const auto& text : data_->preamble) lines.Add(text);
    for (const auto& s : data_->sections) {
      // Each section is written as header, lines, then a blank line; blank lines are skipped on
      // load, so spacing is normalised.
      lines.Add("[" + s.name + "]");
      for (const auto& line : s.lines) lines.Add(line.entry ? line.name + "=" + line.value : line.name);
      lines.Add("");
    }
  });
}

void TMemIniFile::SetStrings(const TStrings& lines) {
  bool bom = data_->bom;
  Clear();
  data_->bom = bom;
  Data::Section* current = nullptr;
  for (Integer i = 0, n = lines.Count(); i < n; ++i) {
    std::string s = Trim(lines[i]);
    if (s.empty()) continue;
    // "[ Main ]" names section "Main"; a repeated header continues the earlier section through
    // findOrAdd.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
      current = &data_->sections[data_->findOrAdd(Trim(std::string_view(s).substr(1, s.size() - 2)))];
      continue;
    }
    size_t eq = s.find('=');
    if (!current)
      data_->preamble.push_back(std::move(s));
    else if (s.front() == ';' || eq == std::string::npos)
      current->lines.push_back(Data::Line{std::move(s), {}, false});
    else
      current->add(Trim(std::string_view(s).substr(0, eq)), Trim(std::string_view(s).substr(eq + 1)));
  }
}

void TMemIniFile::Rename(const std::string& fileName, bool reload) {
  // Without reload the data stays and goes to the new name on the next UpdateFile.
  fileName_ = fileName;
  if (reload) {
    Clear();
    loadFile();
  }
}

std::string TMemIniFile::FileText() const {
  TStringList lines;
  GetStrings(lines);
  std::string text;
  for (Integer i = 0, n = lines.Count(); i < n; ++i) {
    text += lines[i];
    text += '\n';
  }
  // Text that itself starts with the mark needs one in front, or a reader
  // would take it for the mark.
  if (data_->bom || text.starts_with(utf8Bom)) text.insert(0, utf8Bom);
  return text;
}

// ---------------------------------------------------------------- TIniFile

namespace {

// An exclusive lock on the folder of a file, held while one change of the
// file is read, made and written, so that instances in other threads or
// processes do not write over each other's changes. The file itself cannot
// carry the lock: every save replaces it. A folder that cannot be opened gets
// no lock; the save then reports what is wrong with it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& fileName) {
    // A bare file name has an empty parent, which means the current folder.
    const std::string folder = std::filesystem::path(fileName).parent_path().string();
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Interrupted waits are retried; any other failure goes on without the lock.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// Identifies one version of the file: a save renames a new file into place,
// so any change shows in the inode or the times.
struct TIniFile::Stamp {
  // A stamp that is not valid equals nothing, so the next BeforeRead reloads.
  bool valid = false;
  // Two stamps of a missing file compare equal, so a file that stays missing is not reloaded on
  // every read.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {}, changed = {};

  static Stamp of(const std::string& fileName) {
    Stamp stamp;
    stamp.valid = true;
    struct stat info;
    if (::stat(fileName.c_str(), &info) == 0) {
      stamp.exists = true;
      stamp.device = info.st_dev;
      stamp.inode = info.st_ino;
      stamp.size = info.st_size;
      stamp.modified = info.st_mtim;
      stamp.changed = info.st_ctim;
    }
    return stamp;
  }
  bool operator==(const Stamp& o) const {
    return valid && o.valid && exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The base gets an empty name so it loads nothing; BeforeRead then loads, since the fresh stamp is
// not valid.
TIniFile::TIniFile(const std::string& fileName) : TMemIniFile(std::string()), stamp_(std::make_unique<Stamp>()) {
  fileName_ = fileName;
  BeforeRead();
}

TIniFile::~TIniFile() = default;

void TIniFile::BeforeRead() {
  // changing_ counts nested Change calls; reads inside a change must not reload over the change's
  // edits.
  if (changing_ > 0) return;  // a change in progress works on what it has
  Stamp now = Stamp::of(fileName_);
  if (now == *stamp_) return;
  // The stamp is taken before the read, so a write landing between them shows as a different stamp
  // next time and reloads again.
  Rename(fileName_, true);
  *stamp_ = now;
}

void TIniFile::Change(const std::function<void()>& change) {
  if (changing_ > 0) {
    // A nested change, such as WriteString inside Modify, runs under the outer call's lock and
    // save.
    change();
    return;
  }
  FolderLock lock(fileName_);
  // Reloading under the lock makes the change apply to the latest file, not a stale copy.
  BeforeRead();
  std::string before = FileText();
  ++changing_;
  try {
    change();
    --changing_;
    // Identical text means no write, for example when a value is written again unchanged.
    if (FileText() == before) return;
    TMemIniFile::UpdateFile();
  } catch (const EStreamError& e) {
    // An exception skips the decrements of every nested frame, so the count is reset outright.
    changing_ = 0;
    stamp_->valid = false;  // read the file again next time
    // With the system's reason (a full disk, a missing folder), which the
    // stream's message gives after the file's name.
    std::string reason = e.Message();
    const std::string named = "Cannot create file \"" + fileName_ + "\". ";
    // "Cannot create file \"a.ini\". No space left on device" becomes "Unable to write to a.ini.
    // No space left on device".
    if (reason.starts_with(named)) reason.erase(0, named.size());
    throw EIniFileException("Unable to write to " + fileName_ + ". " + reason);
  } catch (...) {
    changing_ = 0;
    stamp_->valid = false;
    throw;
  }
  *stamp_ = Stamp::of(fileName_);
}

void TIniFile::Modify(const std::function<void(TMemIniFile& content)>& change) {
  // The callback's edits form one locked change, saved at most once; its reads see the in-memory
  // data, since changing_ is above zero.
  Change([&] { change(*this); });
}

}  // namespace px
