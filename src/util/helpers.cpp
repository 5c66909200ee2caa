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
#include "util/process.h"

namespace {

constexpr char kChmodTool[] = "/bin/chmod";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Starts the system's chmod with option (may be empty), mode and path as separate arguments and
// waits for it. The log line shows the equivalent command line; no shell ever sees the path.
int RunChmod(const char* option, const char* mode, const std::string& path) {
  std::string line = "chmod ";
  if (*option) line += std::string(option) + " ";
  line += std::string(mode) + " \"" + path + "\"";
  LogMessage("[ChMod] Executing %s\n", line.c_str());

  std::vector<std::string> argv = {kChmodTool};
  if (*option) argv.push_back(option);
  argv.push_back(mode);
  // A path that begins with '-' must stay a path.
  argv.push_back("--");
  argv.push_back(path);
  return RunAndWait(argv);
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

int EnsureFolder(const std::string& path) {
  if (platform::UniqueDir(opendir(path.c_str()))) return 0;
  int made = mkdir(path.c_str(), 0777);
  ChMod777(path);
  return made == 0 ? 0 : -1;
}

int ChMod755Recursive(const std::string& path) {
  return RunChmod("-R", "755", path);
}
int ChModAddExecRecursive(const std::string& path) {
  return RunChmod("-R", "a+x", path);
}
int ChMod777(const std::string& path) {
  return RunChmod("", "777", path);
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
