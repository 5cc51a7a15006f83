/*
 * Implements the stream classes over POSIX file descriptors and a growable byte vector. TStream
 * supplies exact transfers, Size, ReadBytes and CopyFrom on top of each subclass's Read, Write and
 * Seek. TFileStream and TAtomicFileStream pass their calls through the readFd, writeFd, seekFd and
 * truncateFd helpers, which retry interrupted and partial transfers. TMemoryStream keeps data_ and
 * position_ and caps both at MaxMemoryStreamSize. An atomic save writes a temporary file beside
 * the target, and only Commit renames it over the target.
 */
#include "platform/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/core/Exceptions.h"

namespace px {

namespace {

// Text for the given errno value from the system category, appended to the open and create error
// messages.
std::string systemMessage(int error) { return std::system_category().message(error); }

[[noreturn]] void raiseOpenError(const std::string& fileName, int error) {
  throw EFOpenError("Cannot open file \"" + fileName + "\". " + systemMessage(error));
}

[[noreturn]] void raiseCreateError(const std::string& fileName, int error) {
  throw EFCreateError("Cannot create file \"" + fileName + "\". " + systemMessage(error));
}

// Full transfers through read(2)/write(2), retried on interruption and on
// partial transfers. Returns the bytes moved before the end or an error.
template <class Transfer>
Int64 transferAll(Int64 count, Transfer transfer) {
  // Example: a count of 10 with calls returning 6 and then 4 ends with done 10. A return of 0, or
  // an error other than EINTR, stops the loop, and the caller sees the short count.
  Int64 done = 0;
  while (done < count) {
    ssize_t n = transfer(done, static_cast<size_t>(count - done));
    // An interrupted call moved nothing, so it is repeated at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

Int64 readFd(int fd, void* buffer, Int64 count) {
  return transferAll(count, [&](Int64 done, size_t n) { return ::read(fd, static_cast<char*>(buffer) + done, n); });
}

Int64 writeFd(int fd, const void* buffer, Int64 count) {
  return transferAll(count,
                     [&](Int64 done, size_t n) { return ::write(fd, static_cast<const char*>(buffer) + done, n); });
}

Int64 seekFd(int fd, Int64 offset, TSeekOrigin origin) {
  // Any origin other than soCurrent or soEnd seeks from the start.
  int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
  off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
  // An lseek failure, such as a negative target, is reported as an invalid position rather than as
  // an OS error.
  if (result < 0) throw EStreamError("Invalid stream position");
  return static_cast<Int64>(result);
}

void truncateFd(int fd, Int64 newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream position");
  // The position is read first so that it can be moved to the new end when the file is cut below
  // it, as TMemoryStream::SetSize does.
  Int64 position = seekFd(fd, 0, soCurrent);
  if (::ftruncate(fd, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
  if (position > newSize) seekFd(fd, newSize, soBeginning);
}

}  // namespace

// ---------------------------------------------------------------- TStream

void TStream::RaiseInvalidPosition() { throw EStreamError("Invalid stream position"); }

// Seeks to the end to learn the size, then returns to the old position. Example: at position 5 in
// a 20-byte stream, Seek(0, soEnd) gives 20 and the position goes back to 5.
Int64 TStream::Size() {
  Int64 position = Seek(0, soCurrent);
  Int64 size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(Int64) { throw EStreamError("Stream does not support setting its size"); }

void TStream::ReadBuffer(void* buffer, Int64 count) {
  // A count of 0 succeeds without calling Read, even at the end of the stream.
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, Int64 count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError("Stream write error");
}

TBytes TStream::ReadBytes(Int64 count) {
  // Example: with 100 bytes and the position at 90, at most 10 can be read, so a count of 20
  // raises before the vector is allocated.
  if (count < 0 || count > Size() - Position()) throw EReadError("Stream read error");
  TBytes bytes(static_cast<size_t>(count));
  ReadBuffer(bytes.data(), count);
  return bytes;
}

Int64 TStream::CopyFrom(TStream& source, Int64 count) {
  // Copying the whole source rewinds it and takes its size as the count.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr Int64 chunk = 64 * 1024;
  // The buffer is no larger than the copy, so a short copy does not allocate the full 64 KiB.
  std::vector<char> buffer(static_cast<size_t>(std::min(count, chunk)));
  Int64 left = count;
  while (left > 0) {
    // Example: a count of 100000 copies 65536 bytes and then 34464. A short source raises
    // EReadError from ReadBuffer, after the earlier chunks were already written.
    Int64 n = std::min(left, chunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& fileName, Word mode) : fileName_(fileName) {
  // Only a mode containing all the bits of 0xFF00 creates; the access bits are then ignored and
  // the file is truncated.
  if ((mode & fmCreate) == fmCreate) {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) raiseCreateError(fileName, errno);
  } else {
    // Only the low two bits choose the access, so the share flags above them are dropped, and a
    // value of 3 opens for reading only.
    int access = mode & 0x3;
    int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) raiseOpenError(fileName, errno);
  }
  // open(2) accepts a folder for reading; it is not a file to stream.
  struct stat info;
  // A failed fstat is not an error here, and the descriptor stays open.
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    // The descriptor is closed before throwing because no destructor runs for a constructor that
    // throws.
    if ((mode & fmCreate) == fmCreate) raiseCreateError(fileName, EISDIR);
    raiseOpenError(fileName, EISDIR);
  }
}

// The rights argument is ignored; the file opens as with the two-argument constructor.
TFileStream::TFileStream(const std::string& fileName, Word mode, Cardinal) : TFileStream(fileName, mode) {}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

Int64 TFileStream::Read(void* buffer, Int64 count) { return readFd(fd_, buffer, count); }
Int64 TFileStream::Write(const void* buffer, Int64 count) { return writeFd(fd_, buffer, count); }
Int64 TFileStream::Seek(Int64 offset, TSeekOrigin origin) { return seekFd(fd_, offset, origin); }

// Taken from fstat rather than by seeking, so the position is not touched.
Int64 TFileStream::Size() {
  struct stat info;
  if (::fstat(fd_, &info) != 0) RaiseLastOSError();
  return static_cast<Int64>(info.st_size);
}

void TFileStream::SetSize(Int64 newSize) { truncateFd(fd_, newSize); }

// ---------------------------------------------------------------- TMemoryStream

Int64 TMemoryStream::Read(void* buffer, Int64 count) {
  Int64 size = Size();
  // A position past the end, which Seek allows, reads nothing rather than failing.
  if (count <= 0 || position_ >= size) return 0;
  Int64 n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

Int64 TMemoryStream::Write(const void* buffer, Int64 count) {
  if (count <= 0) return 0;
  // The limit is compared as a difference so that position_ + count cannot overflow; a write whose
  // end would pass it changes nothing.
  if (count > MaxMemoryStreamSize - position_) throw EStreamError("Out of memory while expanding memory stream");
  Int64 end = position_ + count;
  if (end > Size()) {
    // Geometric growth keeps a series of small writes linear.
    if (static_cast<size_t>(end) > data_.capacity())
      data_.reserve(std::max(static_cast<size_t>(end),
                             std::min(data_.capacity() * 2, static_cast<size_t>(MaxMemoryStreamSize))));
    // Example: an end of 150 with capacity 100 reserves 200. After a Seek past the end, resize
    // fills the gap up to position_ with zero bytes before the copy.
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

Int64 TMemoryStream::Seek(Int64 offset, TSeekOrigin origin) {
  Int64 base = origin == soCurrent ? position_ : origin == soEnd ? Size() : 0;
  // Both bounds are tested without forming an out-of-range sum. Example: base 10 with offset -11
  // raises; any target up to MaxMemoryStreamSize is accepted, even past the current size.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > MaxMemoryStreamSize - base))
    RaiseInvalidPosition();
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(Int64 newSize) {
  if (newSize < 0) RaiseInvalidPosition();
  if (newSize > MaxMemoryStreamSize) throw EStreamError("Out of memory while expanding memory stream");
  data_.resize(static_cast<size_t>(newSize));
  // The position is kept, except that it moves back to the new end when the content shrinks below
  // it.
  if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  // shrink_to_fit gives back the storage that clear alone would keep.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  Int64 count = source.Size();
  // SetSize raises before anything is read when the source exceeds MaxMemoryStreamSize. It also
  // clamps the own position, and the bytes are then read straight into the buffer.
  SetSize(count);
  source.ReadBuffer(data_.data(), count);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& destination) { destination.WriteBuffer(data_.data(), Size()); }

void TMemoryStream::SaveToFile(const std::string& fileName) {
  SaveFileAtomically(fileName, [this](TStream& file) { SaveToStream(file); });
}

TBytesStream::TBytesStream(TBytes bytes) {
  // The size is checked before the bytes are taken over.
  if (static_cast<Int64>(bytes.size()) > MaxMemoryStreamSize)
    throw EStreamError("Out of memory while expanding memory stream");
  data_ = std::move(bytes);
}

TStringStream::TStringStream(std::string_view text) {
  // The text is written at position 0 and the position is reset, so reading starts at its first
  // byte.
  WriteBuffer(text);
  position_ = 0;
}

std::string TStringStream::ReadString(Int64 count) {
  // Example: 10 bytes with the position at 4 and a count of 100 give n = 6. A negative count, or a
  // position at or past the end, gives 0.
  Int64 n = std::clamp<Int64>(Size() - position_, 0, std::max<Int64>(count, 0));
  // When n is 0 the offset used is 0, so a position past the end never forms a pointer beyond the
  // buffer.
  std::string text(reinterpret_cast<const char*>(data_.data()) + (n > 0 ? position_ : 0), static_cast<size_t>(n));
  position_ += n;
  return text;
}

// ---------------------------------------------------------------- atomic saves

TAtomicFileStream::TAtomicFileStream(const std::string& fileName, int Mode)
    : fileName_(fileName), targetPath_(fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Only a link is resolved. weakly_canonical follows it even when the file it names does not
  // exist yet, and on failure the name is used as given.
  if (fs::is_symlink(fs::path(fileName), ec)) {
    fs::path resolved = fs::weakly_canonical(fs::path(fileName), ec);
    if (!ec) targetPath_ = resolved.string();
  }
  struct stat old;
  // A given Mode keeps only its permission bits; without one, a new file starts from 0666.
  mode_t mode = Mode >= 0 ? static_cast<mode_t>(Mode & 07777) : 0666;
  // An existing target supplies its own permission bits when no Mode is given, and a folder there
  // is refused.
  bool replacing = ::stat(targetPath_.c_str(), &old) == 0;
  if (replacing) {
    if (S_ISDIR(old.st_mode)) raiseCreateError(fileName, EISDIR);
    if (Mode < 0) mode = old.st_mode & 07777;
  }
  // A fresh name beside the target, so that the rename stays on one file system.
  std::random_device seed;
  std::mt19937 random(seed());
  static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // With O_EXCL an open fails rather than reuse an existing file. A clash (EEXIST) draws a new
  // 8-character suffix, up to 100 times; any other error raises at once.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string suffix = ".tmp";
    for (int i = 0; i < 8; ++i) suffix += digits[random() % (sizeof digits - 1)];
    tempPath_ = targetPath_ + suffix;
    fd_ = ::open(tempPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, Mode >= 0 ? mode : 0666);
    if (fd_ < 0 && errno != EEXIST) raiseCreateError(fileName, errno);
  }
  if (fd_ < 0) raiseCreateError(fileName, EEXIST);
  // A new file gets the umask's bits; a replaced file keeps its own, and a
  // given mode is set exactly (the umask may have taken some of its bits),
  // all before any content is written.
  if (replacing || Mode >= 0) (void)::fchmod(fd_, mode);
}

// Without a Commit the temporary file is closed and removed; after Commit fd_ is -1 and nothing
// happens.
TAtomicFileStream::~TAtomicFileStream() { discard(); }

void TAtomicFileStream::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(tempPath_.c_str());
  }
}

Int64 TAtomicFileStream::Read(void* buffer, Int64 count) { return fd_ < 0 ? 0 : readFd(fd_, buffer, count); }
Int64 TAtomicFileStream::Write(const void* buffer, Int64 count) {
  if (fd_ < 0) return 0;
  // errno is cleared so that a short write that set no error, with write returning 0, is reported
  // as EIO.
  errno = 0;
  const Int64 done = writeFd(fd_, buffer, count);
  // A save that cannot be written whole is mostly a full disk or a quota:
  // the user learns which file failed and why, not only that a stream did.
  if (done < count) raiseCreateError(fileName_, errno != 0 ? errno : EIO);
  return done;
}

Int64 TAtomicFileStream::Seek(Int64 offset, TSeekOrigin origin) {
  if (fd_ < 0) RaiseInvalidPosition();
  return seekFd(fd_, offset, origin);
}

void TAtomicFileStream::SetSize(Int64 newSize) {
  if (fd_ < 0) throw EWriteError("Stream write error");
  truncateFd(fd_, newSize);
}

void TAtomicFileStream::Commit() {
  if (fd_ < 0) throw EWriteError("Stream write error");
  // The first failure wins: an fsync error is kept even when close also fails, and rename runs
  // only when both succeeded.
  int error = 0;
  if (::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  // fd_ is cleared before the rename, so neither a second Commit nor the destructor closes or
  // unlinks again.
  fd_ = -1;
  if (error == 0 && ::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tempPath_.c_str());
    raiseCreateError(fileName_, error);
  }
  // Make the rename itself durable.
  std::string folder = std::filesystem::path(targetPath_).parent_path().string();
  // A bare file name has an empty parent, so the current folder is synced. A failure to open or
  // sync the folder is ignored, because the rename has already happened.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& writer, int Mode) {
  TAtomicFileStream file(fileName, Mode);
  // When the writer throws, Commit is skipped and the stream's destructor removes the temporary
  // file.
  writer(file);
  file.Commit();
}

std::string ReadFileToString(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  Int64 size = file.Size();
  // The size is checked before allocating, so a huge file raises instead of exhausting memory.
  if (size > MaxMemoryStreamSize) throw EStreamError("Out of memory while expanding memory stream");
  std::string bytes(static_cast<size_t>(size), '\0');
  // A file that shrinks meanwhile gives what is there.
  bytes.resize(static_cast<size_t>(file.Read(bytes.data(), size)));
  return bytes;
}

}  // namespace px
