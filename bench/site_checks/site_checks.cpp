// What the update site's strict rules cost a start, step by step, on the files a strict bundle
// reads: the signed version file (parsed, digested, its signature checked), the install tree's
// memory of the highest versions (read, and written again after each component, flushed), the
// release records of the three components (before each takes its name) and of the installed
// folders (at every later start). Prints the median of each step in microseconds and the sums
// for a first start and a later one on standard error (standard output takes the log lines of
// the steps); bench/site-checks sets them against a first start.
//   site_checks_bench WORK PRIVATE_KEY [ROUNDS]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "archive/release.h"
#include "extractor/install_state.h"
#include "extractor/update_check.h"
#include "pack/keys.h"
#include "util/folder.h"

namespace {

double MedianMicros(int rounds, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::exit(1);
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WORK PRIVATE_KEY [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 201;
  std::string error;
  RsaKeyPtr key = pack::LoadPrivateKey(argv[2], &error);
  if (!key) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<unsigned char> der(4096);
  unsigned long der_length = der.size();
  if (rsa_export(der.data(), &der_length, PK_PUBLIC | PK_STD, key.get()) != CRYPT_OK) return 1;
  RsaKeyPtr public_key(ImportPublicKey(der.data(), der_length));

  // The files of a first start: a signed version file, three trees with their records.
  VersionFileFields fields;
  fields.release = {kComponentJre, "DemoJRE", "170015"};
  fields.length = 48123456;
  fields.decoded_length = 131072000;
  fields.published = static_cast<int64_t>(time(nullptr));
  std::string text = VersionFileBody(fields);
  hash_state state;
  DigestInit(&state);
  DigestUpdate(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&state);
  pack::Bytes signature = pack::SignDigest(key.get(), digest.get());
  text += VersionFileSignatureLine(pack::HexEncode(signature.data(), signature.size()));

  const std::string master = work + "/master";
  const Release releases[] = {{kComponentGu, kGuName, "10"},
                              {kComponentJre, "DemoJRE", "170015"},
                              {kComponentApp, "Demo", "1"}};
  mkdir(master.c_str(), 0700);
  mkdir((master + "/QNApps").c_str(), 0700);
  std::vector<std::string> entries;
  for (const Release& release : releases) {
    const std::string entry = "Quillon-" + release.name + "-" + release.version + "-complete";
    mkdir((master + "/" + entry).c_str(), 0700);
    Write(master + "/" + entry + "/" + kReleaseRecordName, ReleaseRecordBytes(release));
    entries.push_back(entry);
  }
  std::optional<Folder> folder = Folder::Open(master);
  if (!folder) return 1;
  std::vector<Folder> trees;
  for (const std::string& entry : entries) trees.push_back(*folder->OpenChild(entry));

  const std::vector<rsa_key*> keys = {public_key.get()};
  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string refusal;
  const double accept = MedianMicros(rounds, [&] {
    if (!AcceptVersionFile(text, "http://127.0.0.1/v.txt", {kComponentJre, "DemoJRE", ""}, keys,
                           now, &refusal)) {
      std::exit(1);
    }
  });
  const double highest = MedianMicros(rounds, [&] {
    DowngradeRefusal(fields.release, HighestInstalled(*folder, kComponentJre, "DemoJRE"), "170015");
  });
  const double record = MedianMicros(rounds, [&] {
    for (size_t i = 0; i < trees.size(); ++i) {
      if (!ReleaseRefusal(trees[i], releases[i], "x").empty()) std::exit(1);
    }
  });
  int raise = 0;
  const double remember = MedianMicros(rounds, [&] {
    ++raise;
    for (const Release& release : releases) {
      Release higher = release;
      higher.version = std::to_string(std::atoll(release.version.c_str()) + raise);
      if (!RememberInstalled(*folder, higher)) std::exit(1);
    }
  });
  const double backed = MedianMicros(rounds, [&] {
    for (size_t i = 0; i < entries.size(); ++i) {
      InstalledFolderBacked(*folder, entries[i], releases[i].component);
    }
  });
  std::fprintf(stderr, "version file accepted (parse, digest, RSA-PSS check): %.1f us\n", accept);
  std::fprintf(stderr, "downgrade check (the install tree's memory read): %.1f us\n", highest);
  std::fprintf(stderr, "release records of three components checked: %.1f us\n", record);
  std::fprintf(stderr, "three installs remembered (each added to the file): %.1f us\n", remember);
  std::fprintf(stderr, "three installed folders backed by their records: %.1f us\n", backed);
  std::fprintf(stderr, "first start, online: %.1f us\n",
               accept + highest + record + remember + backed);
  std::fprintf(stderr, "first start, offline: %.1f us\n", record + remember + backed);
  std::fprintf(stderr, "later start: %.1f us\n", backed);
  return 0;
}
