/*
 * Makes an archive's folders and files below one opened folder and keeps two lists: the relative
 * paths it made and the entries it renamed out of the way. Both lists grow while entries arrive,
 * with ClearLocked deciding what becomes of whatever already holds a wanted name. Commit, Undo or
 * Restore then walks the lists and empties them. Functions that touch the lists take lock_, and
 * those ending in Locked expect it held. ExtractedFileWriter stands apart: it fills a descriptor
 * the caller hands it and counts what it has passed to the disk.
 */
#include "archive/extraction_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"
#include "util/logging.h"

namespace {

// How often a name that changes under our hands is looked at again before giving up.
constexpr int kAttempts = 4;

void SetError(int* error, int value) {
  if (error) *error = value;
}

}  // namespace

int ExtractedFileWriter::Write(const unsigned char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd_, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    // A write of nothing sets no errno, and trying again could loop forever, so it is reported as
    // an I/O error.
    if (w == 0) return EIO;
    bytes += w;
    n -= static_cast<size_t>(w);
    written_ += w;
  }
  // Tested once a call, after the loop, so a range may exceed the step: one Write of 20 MiB starts
  // a single range of 20 MiB.
  if (written_ - started_ >= kWriteBackStep) {
    platform::StartWriteBack(fd_, started_, written_ - started_);
    started_ = written_;
  }
  return 0;
}

// Sends the tail that never reached a full step. With writes of 3, 3, 3 and 1 MiB, the third
// starts 9 MiB and this starts the last one.
void ExtractedFileWriter::Finish() {
  platform::StartWriteBack(fd_, started_, written_ - started_);
  started_ = written_;
}

// Gives "a/b/c" for {a, b} and c, and an empty string, meaning the target itself, when both are
// empty. The results are the keys of made_set_, so one entry must always be spelled the same way.
std::string JoinRelative(const std::vector<std::string>& components, const std::string& name) {
  std::string joined;
  for (const std::string& part : components) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (!name.empty()) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

std::shared_ptr<ExtractionTarget> ExtractionTarget::Open(const std::string& path, int* error) {
  std::optional<Folder> root = Folder::Open(path, error);
  if (!root) return nullptr;
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<ExtractionTarget>(new ExtractionTarget(std::move(*root), path));
}

std::string ExtractionTarget::FullPath(const std::vector<std::string>& parent,
                                       const std::string& name) const {
  std::string relative = JoinRelative(parent, name);
  if (path_.empty() || path_.back() == '/') return path_ + relative;
  return path_ + "/" + relative;
}

// A path made twice keeps its first place in made_, so a folder still comes before what was later
// made in it.
void ExtractionTarget::RecordLocked(const std::string& relative) {
  if (made_set_.insert(relative).second) made_.push_back(relative);
}

// Returns 0 when name is free, or when a folder stands there and for_folder is set. The checks run
// in order: link, folder, own entry, anything else.
int ExtractionTarget::ClearLocked(const Folder& folder, const std::vector<std::string>& parent,
                                  const std::string& name, bool for_folder) {
  int error = 0;
  std::optional<struct stat> st = folder.Stat(name, &error);
  if (!st) return error == ENOENT ? 0 : error;
  if (S_ISLNK(st->st_mode)) {
    LogMessage("\t[Unarchiver] Replacing symbolic link %s\n", FullPath(parent, name).c_str());
    // ENOENT counts as success, since the name is free either way.
    return unlinkat(folder.fd(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  const std::string relative = JoinRelative(parent, name);
  if (S_ISDIR(st->st_mode)) {
    // A folder is entered when a folder is wanted; a file never replaces one, ours or not.
    if (for_folder) return 0;
    return EISDIR;
  }
  if (made_set_.count(relative) != 0) return folder.RemoveTree(name);
  // Someone else's entry: kept under a hidden name until the extraction is settled.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The first name for process 4242 is ".qnaside-4242-1". Should it be taken, EEXIST leads to
    // the next number.
    std::string aside =
        ".qnaside-" + std::to_string(getpid()) + "-" + std::to_string(++aside_count_);
    int renamed = folder.Rename(name, folder, aside);
    if (renamed == 0) {
      LogMessage("\t[Unarchiver] Setting %s aside as %s until the archive is settled\n",
                 FullPath(parent, name).c_str(), aside.c_str());
      // Recorded only once the rename has succeeded, so the settling functions look only for
      // entries that were really moved.
      set_aside_.push_back(SetAside{parent, aside, name});
      return 0;
    }
    if (renamed != EEXIST) return renamed;
  }
  return EEXIST;
}

std::optional<Folder> ExtractionTarget::MakeFolders(const std::vector<std::string>& components,
                                                    int* error) {
  std::lock_guard<std::mutex> guard(lock_);
  int err = 0;
  // The empty path gives a second handle on the target, so current can be replaced at each level
  // while root_ stays open.
  std::optional<Folder> current = root_.OpenPath("", false, 0, &err);
  if (!current) {
    SetError(error, err);
    return std::nullopt;
  }
  std::vector<std::string> reached;
  for (const std::string& part : components) {
    std::optional<Folder> next;
    for (int attempt = 0; attempt < kAttempts && !next; ++attempt) {
      err = 0;
      // Opening comes before creating, so a folder that already stood there is never recorded and
      // Undo leaves it alone.
      next = current->OpenChild(part, &err);
      if (next) break;
      if (err == ENOENT) {
        next = current->CreateChild(part, kExtractedFolderMode, &err);
        if (next) {
          RecordLocked(JoinRelative(reached, part));
          break;
        }
        if (err == EEXIST) continue;  // made by someone else meanwhile: look again
        break;
      }
      if (err != ELOOP && err != ENOTDIR) break;
      // A link or a file where a folder is wanted.
      err = ClearLocked(*current, reached, part, true);
      // Once the name is cleared the loop goes round: the next open finds nothing and the folder
      // is created, two of the kAttempts turns in all.
      if (err != 0) break;
    }
    if (!next) {
      // An err of 0 here means the turns ran out just after a successful clearing, so EAGAIN
      // stands in for a reason.
      SetError(error, err != 0 ? err : EAGAIN);
      return std::nullopt;
    }
    current = std::move(next);
    reached.push_back(part);
  }
  return current;
}

platform::UniqueFd ExtractionTarget::MakeFile(const Folder& parent,
                                              const std::vector<std::string>& parent_components,
                                              const std::string& name, int* error) {
  std::lock_guard<std::mutex> guard(lock_);
  int err = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    err = 0;
    platform::UniqueFd fd = parent.CreateFile(name, kExtractedFileMode, O_WRONLY, false, &err);
    if (fd) {
      RecordLocked(JoinRelative(parent_components, name));
      return fd;
    }
    // Only a taken name is worth clearing and trying again; any other error ends the loop.
    if (err != EEXIST) break;
    err = ClearLocked(parent, parent_components, name, false);
    if (err != 0) break;
  }
  SetError(error, err != 0 ? err : EAGAIN);
  return platform::UniqueFd();
}

bool ExtractionTarget::ClearName(const Folder& parent,
                                 const std::vector<std::string>& parent_components,
                                 const std::string& name, int* error) {
  std::lock_guard<std::mutex> guard(lock_);
  int err = ClearLocked(parent, parent_components, name, false);
  // Writes 0 on success too, whereas MakeFile leaves *error alone when it succeeds.
  SetError(error, err);
  return err == 0;
}

// Once noted, a later entry of the same name deletes this one instead of setting it aside.
void ExtractionTarget::NoteMade(const std::vector<std::string>& parent_components,
                                const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  RecordLocked(JoinRelative(parent_components, name));
}

std::optional<Folder> ExtractionTarget::OpenFolders(const std::vector<std::string>& components,
                                                    int* error) const {
  return root_.OpenPath(JoinRelative(components), false, 0, error);
}

// A failure is only logged, and the entry then stays under its hidden name.
void ExtractionTarget::PutBackLocked(const SetAside& aside) {
  std::optional<Folder> folder = root_.OpenPath(JoinRelative(aside.parent), false, 0);
  int err = folder ? folder->Rename(aside.aside_name, *folder, aside.name) : ENOENT;
  if (err != 0) {
    LogMessage("\t[Unarchiver] Could not put %s back from %s: %s\n",
               FullPath(aside.parent, aside.name).c_str(), aside.aside_name.c_str(), strerror(err));
  }
}

void ExtractionTarget::Commit() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const SetAside& aside : set_aside_) {
    std::optional<Folder> folder = root_.OpenPath(JoinRelative(aside.parent), false, 0);
    int err = folder ? folder->RemoveTree(aside.aside_name) : ENOENT;
    if (err != 0) {
      LogMessage("\t[Unarchiver] Could not remove %s, set aside for %s: %s\n",
                 aside.aside_name.c_str(), FullPath(aside.parent, aside.name).c_str(),
                 strerror(err));
    }
  }
  set_aside_.clear();
  made_.clear();
  made_set_.clear();
}

int ExtractionTarget::Undo() {
  std::lock_guard<std::mutex> guard(lock_);
  int first_error = 0;
  // Newest first, so "a/b" goes before "a", the folder made to hold it.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    size_t slash = it->rfind('/');
    std::string parent = slash == std::string::npos ? "" : it->substr(0, slash);
    std::string name = slash == std::string::npos ? *it : it->substr(slash + 1);
    int err = 0;
    std::optional<Folder> folder = root_.OpenPath(parent, false, 0, &err);
    // A folder already removed with what it held: nothing left to do below it.
    if (!folder) continue;
    // Goes on after a failure, so one stubborn entry does not keep the rest in place.
    err = folder->RemoveTree(name);
    if (err != 0 && first_error == 0) first_error = err;
  }
  made_.clear();
  made_set_.clear();
  // Must follow the removals above, because until then the new entries hold the names these need.
  for (auto it = set_aside_.rbegin(); it != set_aside_.rend(); ++it) PutBackLocked(*it);
  set_aside_.clear();
  return first_error;
}

void ExtractionTarget::Restore() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = set_aside_.rbegin(); it != set_aside_.rend(); ++it) {
    std::optional<Folder> folder = root_.OpenPath(JoinRelative(it->parent), false, 0);
    // What stays of the new entry makes the put-back below fail, and it reports that.
    if (folder) (void)folder->RemoveTree(it->name);
    PutBackLocked(*it);
  }
  set_aside_.clear();
  // Dropping the record without removing anything is what leaves the other extracted entries in
  // place.
  made_.clear();
  made_set_.clear();
}
