#include "util/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/unique_fd.h"
#include "util/logging.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ModeText(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

void LogChmod(const char* option, const std::string& mode, const std::string& path) {
  std::string line = "chmod ";
  if (*option) line += std::string(option) + " ";
  line += mode + " \"" + path + "\"";
  LogMessage("[ChMod] Executing %s\n", line.c_str());
}

mode_t Mode755(const struct stat&) {
  return 0755;
}

mode_t ModeAddExec(const struct stat& st) {
  return ((st.st_mode & 07777) | 0111) & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
}

[[nodiscard]] int ChangeTree(const Folder& folder, const std::string& name, const char* mode_text,
                             mode_t (*mode_for)(const struct stat&)) {
  LogChmod("-R", mode_text, folder.PathOf(name));
  return ChangeModeTree(folder, name, mode_for) == 0 ? 0 : 1;
}

[[nodiscard]] int ChangeTreeAt(const std::string& path, const char* mode_text,
                               mode_t (*mode_for)(const struct stat&)) {
  LogChmod("-R", mode_text, path);
  std::string name;
  std::optional<Folder> parent = Folder::OpenParentOf(path, &name);
  if (!parent) return 1;
  return ChangeModeTree(*parent, name, mode_for) == 0 ? 0 : 1;
}

unsigned char g_base64_reverse[256];
std::once_flag g_base64_once;

void BuildBase64Table() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Bytes outside the alphabet (and '=') read as zero bits.
  memset(g_base64_reverse, 0, sizeof g_base64_reverse);
  for (int i = 0; i < 64; i++) {
    g_base64_reverse[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
}

}  // namespace

int LastIndexOf(const std::string& text, char c) {
  size_t at = text.rfind(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

std::vector<std::string> SplitByChar(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(separator, from);
    if (at == std::string::npos) {
      fields.push_back(text.substr(from));
      return fields;
    }
    fields.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

bool FileExists(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer must not hang the test for existence.
  if (platform::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))) {
    LogMessage("[Utils] File exists: %s\n", path.c_str());
    return true;
  }
  LogMessage("[Utils] File does NOT exist: %s\n", path.c_str());
  return false;
}

std::optional<Folder> EnsureOwnFolder(const Folder& parent, const std::string& name, mode_t mode,
                                      bool* created, int* error, bool quiet) {
  if (created) *created = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int err = 0;
    std::optional<struct stat> st = parent.Stat(name, &err);
    if (st && S_ISLNK(st->st_mode)) {
      // Whatever the link leads to is not the folder this name stands for.
      err = parent.RemoveFile(name);
      if (err != 0 && err != ENOENT) {
        if (error) *error = err;
        return std::nullopt;
      }
      continue;
    }
    if (st && !S_ISDIR(st->st_mode)) {
      if (error) *error = ENOTDIR;
      return std::nullopt;
    }
    if (st) {
      std::optional<Folder> folder = parent.OpenChild(name, &err);
      if (folder) return folder;
      if (err == ELOOP || err == ENOTDIR) continue;  // swapped meanwhile: look again
      if (error) *error = err;
      return std::nullopt;
    }
    if (err != ENOENT) {
      if (error) *error = err;
      return std::nullopt;
    }
    std::optional<Folder> folder = parent.CreateChild(name, mode, &err);
    if (folder) {
      if (!quiet) LogChmod("", ModeText(mode), parent.PathOf(name));
      if (created) *created = true;
      return folder;
    }
    if (err != EEXIST) {
      if (error) *error = err;
      return std::nullopt;
    }
  }
  if (error) *error = EAGAIN;
  return std::nullopt;
}

int EnsureFolder(const std::string& path) {
  std::string name;
  std::optional<Folder> parent = Folder::OpenParentOf(path, &name);
  if (!parent || name.empty() || name == "." || name == "..") return -1;
  return EnsureOwnFolder(*parent, name, kFolderMode) ? 0 : -1;
}

int ChMod755Recursive(const std::string& path) {
  return ChangeTreeAt(path, "755", Mode755);
}
int ChModAddExecRecursive(const std::string& path) {
  return ChangeTreeAt(path, "a+x", ModeAddExec);
}
int ChMod755Recursive(const Folder& folder, const std::string& name) {
  return ChangeTree(folder, name, "755", Mode755);
}
int ChModAddExecRecursive(const Folder& folder, const std::string& name) {
  return ChangeTree(folder, name, "a+x", ModeAddExec);
}

int ChModEntry(const Folder& folder, const std::string& name, mode_t mode) {
  LogChmod("", ModeText(mode), folder.PathOf(name));
  return folder.SetModeOf(name, mode);
}

int HexToBytes(unsigned char* out, int capacity, const char* hex) {
  // Each step reads what "%2x" would: one or two hex digits, the first one required. Unlike
  // scanf, no white space, sign or 0x prefix is accepted.
  int count = 0;
  size_t length = hex ? strlen(hex) : 0;
  for (size_t pos = 0; pos < length; pos += 2) {
    int high = HexDigitValue(hex[pos]);
    if (high < 0) break;
    int value = high;
    if (pos + 1 < length) {
      int low = HexDigitValue(hex[pos + 1]);
      if (low >= 0) value = high * 16 + low;
    }
    if (count + 1 >= capacity) {
      // No room for this byte and the closing zero.
      printf("[Utils] ERROR - HexToBytes is writing too far! %d %d\n", count + 1, capacity);
      fflush(stdout);
      break;
    }
    out[count++] = static_cast<unsigned char>(value);
  }
  if (count < capacity) out[count] = 0;
  return count;
}

bool Base64Decode(const char* text, size_t length, std::vector<unsigned char>* out) {
  std::call_once(g_base64_once, BuildBase64Table);
  if (length % 4 != 0) {
    LogMessage("[Extractor] Base64 deconding failed as input_length is not aligned\n");
    return false;
  }
  size_t output_length = length / 4 * 3;
  if (length > 0 && text[length - 1] == '=') output_length--;
  if (length > 1 && text[length - 2] == '=') output_length--;
  try {
    out->assign(output_length, 0);
  } catch (const std::bad_alloc&) {
    LogMessage("[Extractor] Base64 deconding failed as malloc failed to init %d\n",
               static_cast<int>(output_length));
    return false;
  }
  size_t j = 0;
  for (size_t i = 0; i < length && j < output_length; i += 4) {
    uint32_t triple = 0;
    for (size_t k = 0; k < 4; k++) {
      triple = (triple << 6) | g_base64_reverse[static_cast<unsigned char>(text[i + k])];
    }
    for (int shift = 16; shift >= 0 && j < output_length; shift -= 8) {
      (*out)[j++] = static_cast<unsigned char>((triple >> shift) & 0xFF);
    }
  }
  return true;
}
