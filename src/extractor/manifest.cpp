#include "extractor/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "util/logging.h"

namespace {

constexpr char kPartialInfix[] = ".partial-";
constexpr char kUnfinishedLine[] = "! unfinished";
constexpr char kUnrestricted[] = "unrestricted";

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the entry name at relative (its path below the component's folder; top-level when
// the path has no "/") is left out of the manifest.
bool LeftOut(ManifestKind kind, const std::string& relative, const std::string& name, bool folder) {
  const bool top = relative == name;
  if (top && folder && name == kUnrestricted) return true;
  if (top && !folder && StartsWith(name, kManifestName)) return true;
  return kind == ManifestKind::kGu && top && !folder && StartsWith(name, "Quillon-") &&
         EndsWith(name, "-version.txt");
}

std::string Escape(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[nodiscard]] std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Appends a line for every regular file below folder (at prefix) to *text. Returns 0 or the
// first error number met: a folder that cannot be listed or opened must not yield a manifest
// that leaves its files out.
[[nodiscard]] int ListFiles(const Folder& folder, const std::string& prefix, ManifestKind kind,
                            std::string* text, size_t* files) {
  int error = 0;
  std::vector<std::string> names = folder.List(&error);
  if (error != 0) return error;
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    std::optional<struct stat> st = folder.Stat(name, &error);
    if (!st) return error;
    const bool is_folder = S_ISDIR(st->st_mode);
    if (LeftOut(kind, relative, name, is_folder)) continue;
    if (is_folder) {
      std::optional<Folder> child = folder.OpenChild(name, &error);
      if (!child) return error;
      if (int err = ListFiles(*child, relative, kind, text, files); err != 0) return err;
    } else if (S_ISREG(st->st_mode)) {
      const std::string line =
          std::to_string(static_cast<uintmax_t>(st->st_size)) + " " + Escape(relative) + "\n";
      // What the reader would take as damage is never written.
      if (line.size() > kManifestLineLimit) return ENAMETOOLONG;
      *text += line;
      ++*files;
    }
  }
  return 0;
}

[[nodiscard]] int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    done += static_cast<size_t>(wrote);
  }
  return 0;
}

ManifestCheck Damaged(const std::string& file, const std::string& problem) {
  ManifestCheck check;
  check.verdict = ManifestCheck::Verdict::kDamaged;
  check.file = file;
  check.problem = problem;
  return check;
}

// Splits one listed line, "<size> <escaped path>", into its parts; false when it is not one.
[[nodiscard]] bool ParseLine(const std::string& line, uintmax_t* size, std::string* path) {
  const size_t space = line.find(' ');
  if (space == std::string::npos || space == 0 || space > 20) return false;
  for (size_t i = 0; i < space; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  errno = 0;
  *size = strtoumax(line.substr(0, space).c_str(), nullptr, 10);
  if (errno != 0) return false;
  std::optional<std::string> unescaped = Unescape(line.substr(space + 1));
  if (!unescaped || unescaped->empty()) return false;
  *path = *unescaped;
  return true;
}

// The folders above the file being checked, from the component's folder down, each opened
// once. The manifest lists a folder's files together, depth first, so only the levels above the
// current file are kept open: a tree of thousands of folders needs no more descriptors than it
// is deep. A level that cannot be opened is kept with its error, so that the files listed below
// it are not looked for again.
class FolderChain {
 public:
  explicit FolderChain(const Folder& top) : top_(top) {}

  // The folder holding relative's last level, and that level's name in *name; null (with the
  // error) when a level is missing, a link or no folder, or the path is not a plain one.
  [[nodiscard]] const Folder* ParentOf(const std::string& relative, std::string* name, int* error) {
    std::vector<std::string> levels;
    for (size_t start = 0;;) {
      const size_t slash = relative.find('/', start);
      levels.push_back(relative.substr(start, slash - start));
      if (!PlainName(levels.back())) {
        *error = EINVAL;
        return nullptr;
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    *name = levels.back();
    levels.pop_back();
    size_t kept = 0;
    while (kept < chain_.size() && kept < levels.size() && chain_[kept].name == levels[kept]) {
      ++kept;
    }
    chain_.resize(kept);
    while (chain_.size() < levels.size() && (chain_.empty() || chain_.back().folder)) {
      const Folder& above = chain_.empty() ? top_ : *chain_.back().folder;
      Level level{levels[chain_.size()], std::nullopt, 0};
      level.folder = above.OpenChild(level.name, &level.error);
      if (!level.folder && level.error == 0) level.error = ENOENT;
      chain_.push_back(std::move(level));
    }
    if (levels.empty()) return &top_;
    if (chain_.back().folder) return &*chain_.back().folder;
    *error = chain_.back().error;
    return nullptr;
  }

 private:
  static bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != "..";
  }

  struct Level {
    std::string name;
    std::optional<Folder> folder;
    int error = 0;  // why folder could not be opened
  };

  const Folder& top_;
  std::vector<Level> chain_;
};

// The lines of an open manifest, read through a buffer: the manifest's length bounds nothing
// but the time of the check, and no line longer than kManifestLineLimit is ever held.
class LineReader {
 public:
  enum class Result {
    kLine,     // *line holds the next line, without its "\n"
    kEnd,      // the file ended after a whole line (or is empty)
    kCut,      // the file ends inside a line
    kTooLong,  // a line runs past kManifestLineLimit
    kError,    // a read failed (*error)
  };

  explicit LineReader(int fd) : fd_(fd), buffer_(64 * 1024) {}

  [[nodiscard]] Result Next(std::string* line, int* error) {
    line->clear();
    for (;;) {
      const char* start = buffer_.data() + at_;
      const char* newline = static_cast<const char*>(memchr(start, '\n', filled_ - at_));
      const size_t taken =
          newline != nullptr ? static_cast<size_t>(newline - start) + 1 : filled_ - at_;
      if (line->size() + taken > kManifestLineLimit) return Result::kTooLong;
      line->append(start, newline != nullptr ? taken - 1 : taken);
      at_ += taken;
      if (newline != nullptr) return Result::kLine;
      const ssize_t got = read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *error = errno;
        return Result::kError;
      }
      at_ = 0;
      filled_ = static_cast<size_t>(got);
      if (got == 0) return line->empty() ? Result::kEnd : Result::kCut;
    }
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
};

// Puts text in place as folder's manifest: a partial file, written, flushed, renamed over the
// name, and the folder flushed. Returns 0 or the error number (the partial file removed again).
[[nodiscard]] int ReplaceManifest(const Folder& folder, const std::string& text) {
  const std::string partial = std::string(kManifestName) + kPartialInfix + std::to_string(getpid());
  int error = 0;
  // A partial file of this name is left from a run of the same pid that ended on the way:
  // it goes first (replace), and the new one is created exclusively all the same.
  platform::UniqueFd out = folder.CreateFile(partial, 0644, O_WRONLY, true, &error);
  if (!out) return error != 0 ? error : EIO;
  error = WriteAll(out.get(), text);
  if (error == 0 && fsync(out.get()) != 0) error = errno;
  if (error == 0 && close(out.release()) != 0) error = errno;
  if (error == 0) {
    error = folder.Rename(partial, folder, kManifestName, platform::RenameMode::kReplace);
    // A folder at the name (made ahead by someone, or left by an archive) cannot be renamed
    // over: it goes, the link or file it may hold is removed and never followed.
    if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
      // What stays makes the rename below fail, and that error is returned.
      (void)folder.RemoveTree(kManifestName);
      error = folder.Rename(partial, folder, kManifestName, platform::RenameMode::kReplace);
    }
  }
  if (error != 0) {
    // A partial that stays is replaced by the next write (created with replace).
    (void)folder.RemoveFile(partial);
    return error;
  }
  return fsync(folder.fd()) != 0 ? errno : 0;
}

}  // namespace

int WriteUnfinishedManifest(const Folder& folder) {
  return ReplaceManifest(folder, std::string(kManifestFormatLine) + "\n" + kUnfinishedLine + "\n");
}

int WriteManifest(const Folder& folder, ManifestKind kind, size_t* files) {
  std::string text = std::string(kManifestFormatLine) + "\n";
  size_t listed = 0;
  if (int err = ListFiles(folder, "", kind, &text, &listed); err != 0) return err;
  if (int err = ReplaceManifest(folder, text); err != 0) return err;
  if (files != nullptr) *files = listed;
  return 0;
}

ManifestCheck CheckManifest(const Folder& folder) {
  int error = 0;
  platform::UniqueFd manifest = folder.OpenRegular(kManifestName, nullptr, &error);
  if (!manifest) {
    if (error == ENOENT) return ManifestCheck{};
    return Damaged(kManifestName, std::string("cannot be read: ") + strerror(error));
  }
  LineReader lines(manifest.get());
  std::string line;
  LineReader::Result read = lines.Next(&line, &error);
  if (read == LineReader::Result::kLine && line != kManifestFormatLine &&
      StartsWith(line, "QuillonManifest ")) {
    // Another format of ours ("QuillonManifest 2") is left to the checks it would replace.
    return ManifestCheck{};
  }
  if (read == LineReader::Result::kError) {
    return Damaged(kManifestName, std::string("cannot be read: ") + strerror(error));
  }
  if (read != LineReader::Result::kLine || line != kManifestFormatLine) {
    return Damaged(kManifestName,
                   "does not begin with \"" + std::string(kManifestFormatLine) + "\"");
  }
  FolderChain folders(folder);
  size_t checked = 0;
  while ((read = lines.Next(&line, &error)) == LineReader::Result::kLine) {
    if (line == kUnfinishedLine) {
      return Damaged(kManifestName, "says the installation did not finish");
    }
    uintmax_t size = 0;
    std::string path;
    if (!ParseLine(line, &size, &path)) {
      return Damaged(kManifestName, "has a line that lists no file: \"" + line + "\"");
    }
    std::string name;
    error = 0;
    const Folder* parent = folders.ParentOf(path, &name, &error);
    struct stat st {};
    if (parent == nullptr || fstatat(parent->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (parent != nullptr) error = errno;
      if (error == EINVAL) return Damaged(kManifestName, "lists the path \"" + path + "\"");
      if (error == ENOENT) return Damaged(path, "is missing");
      if (error == ELOOP || error == ENOTDIR) return Damaged(path, "lies below a link or a file");
      return Damaged(path, std::string("cannot be looked at: ") + strerror(error));
    }
    if (!S_ISREG(st.st_mode)) return Damaged(path, "is not a regular file");
    if (static_cast<uintmax_t>(st.st_size) != size) {
      return Damaged(path, "has " + std::to_string(static_cast<uintmax_t>(st.st_size)) +
                               " bytes, " + std::to_string(size) + " expected");
    }
    ++checked;
  }
  switch (read) {
    case LineReader::Result::kCut:
      return Damaged(kManifestName, "ends in the middle of a line");
    case LineReader::Result::kTooLong:
      return Damaged(kManifestName,
                     "has a line longer than " + std::to_string(kManifestLineLimit) + " bytes");
    case LineReader::Result::kError:
      return Damaged(kManifestName, std::string("cannot be read: ") + strerror(error));
    case LineReader::Result::kLine:
    case LineReader::Result::kEnd:
      break;
  }
  ManifestCheck check;
  check.verdict = ManifestCheck::Verdict::kWhole;
  check.files = checked;
  return check;
}

void RecordManifest(const Folder& folder, ManifestKind kind) {
  size_t files = 0;
  if (int err = WriteManifest(folder, kind, &files); err != 0) {
    LogMessage("[Extractor] Could not write the manifest of %s: %s\n", folder.path().c_str(),
               strerror(err));
    return;
  }
  LogMessage("[Extractor] Wrote the manifest of %s (%zu files)\n", folder.path().c_str(), files);
}

bool InstalledFolderIsWhole(const Folder& master, const std::string& entry, const char* component) {
  const std::string path = master.PathOf(entry);
  std::optional<Folder> folder = master.OpenChild(entry);
  if (!folder) return true;
  const auto start = std::chrono::steady_clock::now();
  const ManifestCheck check = CheckManifest(*folder);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  switch (check.verdict) {
    case ManifestCheck::Verdict::kNoManifest:
      LogMessage("[Extractor] The installed %s %s has no manifest\n", component, path.c_str());
      return true;
    case ManifestCheck::Verdict::kWhole:
      LogMessage("[Extractor] The installed %s %s matches its manifest (%zu files, %.2f ms)\n",
                 component, path.c_str(), check.files, ms);
      return true;
    case ManifestCheck::Verdict::kDamaged:
      break;
  }
  LogMessage("[Extractor] The installed %s %s is damaged: %s %s\n", component, path.c_str(),
             check.file.c_str(), check.problem.c_str());
  return false;
}
