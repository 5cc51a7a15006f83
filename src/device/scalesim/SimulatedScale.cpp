#include "device/scalesim/SimulatedScale.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "device/scalesim/ScaleFile.h"
#include "platform/core/Exceptions.h"

namespace px {

namespace {
constexpr Byte countRequest = 0xF9;

// A fresh folder under the temporary folder. mkdtemp makes it under a name
// nothing holds yet, so neither a leftover of an earlier program nor one of
// another program running now can be taken for it.
std::filesystem::path freshFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "pondarix-scale-XXXXXX").string();
  if (!::mkdtemp(name.data()))
    throw std::filesystem::filesystem_error("cannot make the simulated scale's folder", name,
                                            std::error_code(errno, std::generic_category()));
  return name;
}
}  // namespace

TSimulatedScale::TFolder::~TFolder() {
  std::error_code ec;
  std::filesystem::remove_all(Path, ec);
}

TSimulatedScale::TSimulatedScale(std::string fileName) : TSimulatedScale(std::move(fileName), freshFolder()) {}

TSimulatedScale::TSimulatedScale(std::string fileName, std::filesystem::path root)
    : fileName_(std::move(fileName)), root_{std::move(root)}, tree_(root_.Path) {
  const TScaleFile file = ReadScaleFile(fileName_);
  scale_ = std::make_unique<TScaleSimulator>(file.Variant, file.Protocol);
  ApplyScaleFile(file, *scale_);
  stamp_ = stamp();
  device_.ProductId = static_cast<Word>(file.Variant);
  tree_.Add(device_);
  scale_->SetOnDisconnectRequest([this] { onDisconnectRequest(); });
}

TSimulatedScale::~TSimulatedScale() {
  // Its thread calls back into this object; the folder goes after it, with
  // the members.
  scale_.reset();
}

void TSimulatedScale::onDisconnectRequest() {
  // A read-out asks for the counts; any other conversation does not. The
  // log is emptied here, so it holds one conversation at a time.
  const auto requests = scale_->Requests();
  scale_->ClearRequests();
  const bool readOut = std::any_of(requests.begin(), requests.end(),
                                   [](const TScaleSimulator::Report& r) { return r[1] == countRequest; });
  std::lock_guard g(lock_);
  leaveRequested_ = true;
  resultReadOut_ = resultReadOut_ || readOut;
}

bool TSimulatedScale::Poll(Clock::time_point now) {
  bool leave = false, readOut = false;
  {
    std::lock_guard g(lock_);
    std::swap(leave, leaveRequested_);
    std::swap(readOut, resultReadOut_);
  }
  // The file is read before the scale leaves for it: a file that does not
  // read is no new result, and the scale keeps what it held.
  bool changed = false;
  if (const auto fresh = stamp(); fresh != stamp_) {
    stamp_ = fresh;
    try {
      next_ = ReadScaleFile(fileName_);
      changed = true;
    } catch (const Exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  if (present_ && (leave || changed)) {
    tree_.Remove(device_.Node);
    present_ = false;
    waitForResult_ = readOut && !changed;
    returnAt_ = changed ? now : now + std::chrono::seconds(1);
    return true;
  }
  if (!present_ && (changed || (!waitForResult_ && now >= returnAt_))) {
    if (next_) {
      ApplyScaleFile(*next_, *scale_);
      next_.reset();
    }
    ++device_.Instance;
    tree_.Add(device_);
    present_ = true;
    return true;
  }
  return false;
}

std::filesystem::file_time_type TSimulatedScale::stamp() const {
  std::error_code ec;
  return std::filesystem::last_write_time(fileName_, ec);
}

}  // namespace px
