#include "session/SafeFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>

namespace {

// The names of temporary files that exist while their writes finish, for a signal handler
// that ends the program to remove (RemoveFilesBeingWritten). A slot is claimed, filled,
// then marked named; the handler reads only named slots.
struct PendingName {
  enum State : int { kFree, kFilling, kNamed };
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = "";
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingName gPending[8];

// Holds one slot for one temporary name; without a free slot the write goes on unguarded.
class PendingNameSlot {
 public:
  // Claims a slot and copies the name into it; the name is not yet removable.
  explicit PendingNameSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (PendingName& slot : gPending) {
      int expected = PendingName::kFree;
      if (slot.state.compare_exchange_strong(expected, PendingName::kFilling)) {
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        fSlot = &slot;
        return;
      }
    }
  }
  ~PendingNameSlot() { Release(); }
  // Another name for the slot, not yet removable.
  void Refill(const std::string& path) {
    if (fSlot == nullptr) return;
    if (path.size() >= PATH_MAX) {
      Release();
      return;
    }
    fSlot->state.store(PendingName::kFilling);
    std::memcpy(fSlot->path, path.c_str(), path.size() + 1);
  }
  PendingNameSlot(const PendingNameSlot&) = delete;
  PendingNameSlot& operator=(const PendingNameSlot&) = delete;

  // The name in the slot, which mkstemp may fill in.
  char* Path() { return fSlot != nullptr ? fSlot->path : nullptr; }
  // From now on a signal that ends the program removes the file.
  void Named() {
    if (fSlot != nullptr) fSlot->state.store(PendingName::kNamed);
  }
  void Release() {
    if (fSlot != nullptr) fSlot->state.store(PendingName::kFree);
    fSlot = nullptr;
  }

 private:
  PendingName* fSlot = nullptr;
};

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool WriteAll(int fd, const unsigned char* bytes, size_t size, int* error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// How a write into a temporary file ended.
enum class Outcome { kDone, kFailed, kNotPossible };

// Gives the written file at `temporary` the place of `path`; on failure removes it.
Outcome Replace(const std::string& temporary, const std::string& path, std::string* why) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    *why = Reason("cannot replace it", error);
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

// Writes the bytes with the mode, flushes them and closes fd; false with why on failure.
bool Fill(int fd, mode_t mode, const std::vector<unsigned char>& bytes, std::string* why) {
  int error = 0;
  const char* step = nullptr;
  if (::fchmod(fd, mode) != 0) {
    error = errno;
    step = "cannot set its permissions";
  } else if (!WriteAll(fd, bytes.data(), bytes.size(), &error)) {
    step = "cannot write it";
  } else if (::fsync(fd) != 0) {
    error = errno;
    step = "cannot flush it to the disk";
  }
  if (step != nullptr) {
    *why = Reason(step, error);
    return false;
  }
  return true;
}

// The file stays without a name (O_TMPFILE) until it is whole, so that whatever ends the
// program before then, SIGKILL or a power cut too, leaves nothing behind; then it is linked
// beside the old one and renamed over it. kNotPossible where the file system or the system
// cannot do that.
Outcome WriteUnnamed(const std::string& path, mode_t mode, const std::vector<unsigned char>& bytes,
                     std::string* why) {
  const int fd = ::open(Folder(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return Outcome::kNotPossible;
  if (!Fill(fd, mode, bytes, why)) {
    ::close(fd);
    return Outcome::kFailed;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  PendingNameSlot pending(path + ".XXXXXX");
  bool named = false;
  int error = 0;
  for (int attempt = 0; attempt < 100 && !named; attempt++) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%06x",
                  (unsigned(::getpid()) * 2654435761u ^ unsigned(now) ^ counter.fetch_add(7919)) & 0xffffffu);
    temporary = path + suffix;
    pending.Refill(temporary);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // Only now: a name that was taken is another file's, never to be removed.
      pending.Named();
      named = true;
    } else if ((error = errno) != EEXIST) {
      break;
    }
  }
  const bool closed = ::close(fd) == 0;
  if (!named) {
    // No /proc, or links refused here: the named way may still work.
    if (error != EEXIST) return Outcome::kNotPossible;
    *why = Reason("cannot give it a name", error);
    return Outcome::kFailed;
  }
  if (!closed) {
    *why = Reason("cannot write it", errno);
    ::unlink(temporary.c_str());
    return Outcome::kFailed;
  }
  return Replace(temporary, path, why);
}

// The same through a named temporary file, which a signal that ends the program removes
// (RemoveFilesBeingWritten).
Outcome WriteNamed(const std::string& path, mode_t mode, const std::vector<unsigned char>& bytes, std::string* why) {
  std::string temporary = path + ".XXXXXX";
  PendingNameSlot pending(temporary);
  char* name = pending.Path() != nullptr ? pending.Path() : temporary.data();
  const int fd = ::mkstemp(name);
  if (fd < 0) {
    *why = Reason(("cannot create a file in " + Folder(path)).c_str(), errno);
    return Outcome::kFailed;
  }
  temporary = name;
  pending.Named();
  if (!Fill(fd, mode, bytes, why)) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Outcome::kFailed;
  }
  if (::close(fd) != 0) {
    *why = Reason("cannot write it", errno);
    ::unlink(temporary.c_str());
    return Outcome::kFailed;
  }
  return Replace(temporary, path, why);
}

}  // namespace

bool WriteFileSafely(const std::string& path, const std::vector<unsigned char>& bytes, std::string* why) {
  // An existing file the user may not write stays as it is, as an editor would leave it.
  struct stat old = {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  if (exists && ::access(path.c_str(), W_OK) != 0) {
    *why = Reason("cannot replace it", errno);
    return false;
  }
  // The new file gets the old one's permissions, or the usual ones for a new file.
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  Outcome outcome = WriteUnnamed(path, mode, bytes, why);
  if (outcome == Outcome::kNotPossible) outcome = WriteNamed(path, mode, bytes, why);
  if (outcome != Outcome::kDone) return false;
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void RemoveFilesBeingWritten() {
  for (PendingName& slot : gPending) {
    if (slot.state.load() == PendingName::kNamed) ::unlink(slot.path);
  }
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>* bytes,
                   std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = Reason("cannot open it", errno);
    return false;
  }
  struct stat info = {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return false;
  }
  if (size_t(info.st_size) > maxBytes) {
    ::close(fd);
    *why = "too large for a session file";
    return false;
  }
  bytes->clear();
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = Reason("cannot read it", errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (bytes->size() + size_t(n) > maxBytes) {
      ::close(fd);
      *why = "too large for a session file";
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}
