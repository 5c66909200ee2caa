// The update site's texts that arrive before anything is verified, on arbitrary input: the
// signed version file (ParseVersionFile, then its signature checked with the fuzz key) and the
// tail properties block found from a file's end (ReadTailProperties). The first byte chooses the
// reader; the rest is the input.
//
// What must hold besides running cleanly under the sanitizers:
//   - a version file read is a prefix of the input that starts with its first line, and it
//     carries as many signatures as the input has "signature=" lines after that prefix;
//   - a properties block read is one that writing the same properties gives back whole
//     (TailPropertiesBlock, read again from a file of its own), property for property.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/release.h"
#include "extractor/tail.h"
#include "harness/fuzz_key.h"
#include "harness/report.h"

namespace {

// The properties of a file holding bytes, its tail from its first byte.
bool ReadFromFile(const std::string& bytes, TailProperties* properties, std::string* problem) {
  int fd = memfd_create("quillon-fuzz-tail", MFD_CLOEXEC);
  if (fd < 0) fuzz::Fail("no memory file");
  if (!bytes.empty() &&
      write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fuzz::Fail("cannot fill the memory file");
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) fuzz::Fail("cannot open the memory file");
  const bool read = ReadTailProperties(file, 0, properties, problem);
  fclose(file);
  return read;
}

void ReadVersionFile(const std::string& text) {
  std::string problem;
  std::optional<VersionFile> file = ParseVersionFile(text, &problem);
  if (!file) {
    if (problem.empty()) fuzz::Fail("a version file refused without its reason");
    return;
  }
  if (text.compare(0, file->body.size(), file->body) != 0) {
    fuzz::Fail("the signed body is not the input's beginning");
  }
  if (file->body.compare(0, file->first_line.size() + 1, file->first_line + "\n") != 0) {
    fuzz::Fail("the body does not begin with the first line");
  }
  size_t lines = 0;
  for (size_t at = file->body.size(); at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, 10, "signature=") == 0) ++lines;
    if (text.find('\n', at) == std::string::npos) break;
  }
  if (lines != file->signatures.size()) fuzz::Fail("signatures miscounted");
  static rsa_key* const key = fuzz::LoadFuzzPublicKey();  // once: it is never released
  VersionFileVerifies(*file, {key});
}

void ReadPropertiesBlock(const std::string& bytes) {
  TailProperties properties;
  std::string problem;
  if (!ReadFromFile(bytes, &properties, &problem)) {
    if (problem.empty()) fuzz::Fail("a properties block refused without its reason");
    if (!properties.empty()) fuzz::Fail("a refused block left properties behind");
    return;
  }
  if (properties.empty()) return;
  TailProperties again;
  if (!ReadFromFile(TailPropertiesBlock(properties), &again, &problem) || again != properties) {
    fuzz::Fail("the properties do not read back from the block written for them");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    ReadVersionFile(rest);
  } else {
    ReadPropertiesBlock(rest);
  }
  return 0;
}
