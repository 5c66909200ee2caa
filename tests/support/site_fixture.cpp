// ctest-needs: quillon-pack
#include "support/site_fixture.h"

#include <ctime>
#include <memory>
#include <stdexcept>

#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "pack/publish.h"
#include "support/bundle_fixture.h"
#include "support/jre_fixtures.h"

namespace testsupport {

std::string BundleKeyFile() {
  return Artefacts().key_dir + "/private.der";
}

std::string OtherKeyFile() {
  static const std::string folder = CachedFixture("other-signing-key", [](const std::string& dir) {
    pack::KeyPairDer keys;
    std::string error;
    if (!pack::GenerateKeyPair(pack::kDefaultKeyBits, &keys, &error) ||
        !pack::WriteKeyFiles(dir + "/keys", keys, false, &error)) {
      throw std::runtime_error("key pair: " + error);
    }
  });
  return folder + "/keys/private.der";
}

VersionFileFields FieldsFor(const Release& release, const std::string& archive) {
  VersionFileFields fields;
  fields.release = release;
  fields.length = static_cast<int64_t>(archive.size());
  fields.decoded_length = static_cast<int64_t>(pack::DecompressXz(archive).size());
  fields.published = static_cast<int64_t>(time(nullptr));
  return fields;
}

std::string SignedVersionFile(const VersionFileFields& fields,
                              const std::vector<std::string>& key_files) {
  std::vector<RsaKeyPtr> keys = pack::LoadSigningKeys(key_files);
  return pack::SignVersionFile(VersionFileBody(fields), pack::KeyPointers(keys));
}

std::string WrapperBuiltFrom(const std::string& commit, std::string* why_not) {
  try {
    const std::string folder =
        CachedFixture("wrapper-" + commit.substr(0, 12), [&commit](const std::string& dir) {
          ProcessOptions slow;
          slow.timeout_seconds = 1200;
          MakeDirs(dir + "/src");
          ProcessResult unpacked =
              RunProcess({"/bin/sh", "-c", "git -C \"$0\" archive \"$1\" | tar -x -C \"$2\"",
                          SourceDir(), commit, dir + "/src"},
                         slow);
          if (unpacked.exit_code != 0 || !PathExists(dir + "/src/CMakeLists.txt")) {
            throw std::runtime_error("git archive " + commit + ": " + unpacked.err);
          }
          ProcessResult configured =
              RunProcess({"cmake", "-S", dir + "/src", "-B", dir + "/build", "-G", "Ninja",
                          "-DCMAKE_BUILD_TYPE=RelWithDebInfo"},
                         slow);
          if (configured.exit_code != 0) throw std::runtime_error("cmake: " + configured.err);
          ProcessResult built = RunProcess(
              {"cmake", "--build", dir + "/build", "--target", "quillon-wrapper", "-j", "4"}, slow);
          if (built.exit_code != 0) throw std::runtime_error("build: " + built.out + built.err);
        });
    return folder + "/build/src/shell/quillon-wrapper";
  } catch (const std::exception& error) {
    *why_not = error.what();
    return "";
  }
}

void WriteJreSite(const std::string& folder, const Release& release, const std::string& archive) {
  MakeDirs(folder);
  WriteFile(folder + "/Quillon-" + release.name + "-version.txt",
            SignedVersionFile(FieldsFor(release, archive), {BundleKeyFile()}));
  WriteFile(folder + "/Quillon-" + release.name + "-" + release.version + "-archive.p2.l2",
            archive);
}

}  // namespace testsupport
