#include "support/archive_fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/unique_fd.h"
#include "support/paths.h"

namespace testsupport {

namespace {

TestKeys MakeKeys() {
  TestKeys keys{};
  std::string error;
  if (!pack::GenerateKeyPair(2048, &keys.der, &error)) throw std::runtime_error(error);
  // Kept for the life of the program, like the wrapper's process-wide key.
  keys.private_key = pack::ImportPrivateKey(keys.der.private_der, &error).release();
  keys.public_key = ImportPublicKey(keys.der.public_der.data(), keys.der.public_der.size());
  if (!keys.private_key || !keys.public_key) throw std::runtime_error("cannot import test keys");
  return keys;
}

void Snapshot(const std::string& root, const std::string& relative, Tree* tree) {
  std::string here = relative.empty() ? root : root + "/" + relative;
  std::vector<std::string> names;
  {
    platform::UniqueDir dir(opendir(here.c_str()));
    if (!dir) return;
    while (dirent* entry = dir.Next()) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      (*tree)[rel] = "<link>";
    } else if (S_ISDIR(st.st_mode)) {
      (*tree)[rel] = "<dir>";
      Snapshot(root, rel, tree);
    } else {
      (*tree)[rel] = ReadFile(full);
    }
  }
}

}  // namespace

const TestKeys& SharedTestKeys() {
  static const TestKeys keys = MakeKeys();
  return keys;
}

const TestKeys& OtherTestKeys() {
  static const TestKeys keys = MakeKeys();
  return keys;
}

std::string ArchiveStream(const std::function<void(pack::ArchiveStreamWriter&)>& build,
                          rsa_key* key) {
  std::string out;
  pack::ArchiveStreamWriter writer([&out](const char* b, size_t n) { out.append(b, n); });
  build(writer);
  if (key) writer.AddSignature(key);
  return out;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

std::string Drain(RingBuffer* buffer, int32_t piece) {
  std::string got;
  std::string block(static_cast<size_t>(piece), '\0');
  for (int32_t n; (n = RingBuffer_read(buffer, &block[0], piece)) > 0;) got.append(block, 0, n);
  return got;
}

Feeder::Feeder(RingBuffer* buffer, std::string bytes, size_t piece) {
  piece = std::max<size_t>(1, std::min<size_t>(piece, static_cast<size_t>(buffer->capacity)));
  thread_ = std::thread([this, buffer, bytes = std::move(bytes), piece] {
    size_t at = 0;
    while (at < bytes.size()) {
      int32_t n = static_cast<int32_t>(std::min(piece, bytes.size() - at));
      if (RingBuffer_write(buffer, bytes.data() + at, n) < 0) break;
      at += static_cast<size_t>(n);
    }
    written_ = at;
    RingBuffer_close(buffer);
  });
}

Feeder::~Feeder() {
  Join();
}

void Feeder::Join() {
  if (thread_.joinable()) thread_.join();
}

Tree SnapshotTree(const std::string& root) {
  Tree tree;
  Snapshot(root, "", &tree);
  return tree;
}

void MakeTree(const std::string& root, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    std::string full = root + "/" + path;
    size_t slash = full.rfind('/');
    MakeDirs(full.substr(0, slash));
    if (content == "<dir>") {
      MakeDirs(full);
    } else {
      WriteFile(full, content);
    }
  }
}

std::string WithoutLogPrefixes(const std::string& output) {
  static const std::regex prefix("^\\+[0-9]+ +");
  std::string result;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) result += std::regex_replace(line, prefix, "") + "\n";
  return result;
}

std::string FakeUnpack200() {
  return SourceDir() + "/tests/support/fake_unpack200";
}

std::string FakePack200(const std::string& payload) {
  return "QNFAKEPACK200\n" + payload;
}

}  // namespace testsupport
