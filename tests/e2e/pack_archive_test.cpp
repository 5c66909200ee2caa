// The packager's archive, launch file and bundle commands, run as programs, and what they write
// read back the way the wrapper reads it: archives through the unpack pipeline with signature
// check (quillon-pack extract), launch files with the record-stream file readers in the order
// the launch reads them, bundles field by field and record by record from the tail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "archive/release.h"
#include "archive/unarchiver.h"
#include "extractor/tail.h"
#include "pack/tail_writer.h"
#include "stream/pipeline.h"
#include "support/archive_context.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"
#include "support/png_fixture.h"
#include "util/helpers.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RandomBytes;
using testsupport::RunPack;
using testsupport::RunProcess;
using testsupport::SnapshotTree;
using testsupport::TempDir;
using testsupport::Tree;

// A packager's key folder, made once per test program.
const std::string& KeyDir() {
  static TempDir dir("qkeys");
  static const std::string path = [] {
    std::string k = dir.path() + "/k";
    ProcessResult r = RunPack({"keygen", "--out", k});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return k;
  }();
  return path;
}

std::string PublicHex() {
  std::string hex = testsupport::ReadFile(KeyDir() + "/public.hex");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

class PackArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = {
        {"bin", "<dir>"},
        {"bin/run", "#!/bin/sh\n"},
        {"empty", "<dir>"},
        {"lib", "<dir>"},
        {"lib/big.bin", RandomBytes(9 << 20, 1)},  // three 4 MiB blocks
        {"lib/zero", ""},
        {"lib/x.jar.p2", testsupport::FakePack200("the jar")},
        {"name with blanks", "b"},
    };
    testsupport::MakeTree(src_.path(), source_);
  }

  // What extraction makes of source_: no zero-length file, the packed file unpacked.
  Tree Extracted() const {
    Tree tree = source_;
    tree.erase("lib/zero");
    tree.erase("lib/x.jar.p2");
    tree["lib/x.jar"] = "the jar";
    tree[kReleaseRecordName] = ReleaseRecordBytes({kComponentApp, "Test", "1"});
    return tree;
  }

  // Without verbose, extract prints a summary line, or the log's warnings when it fails.
  ProcessResult Extract(const std::string& archive, const std::string& target, bool key,
                        bool verbose = false) {
    std::vector<std::string> args = {"extract",
                                     "--archive",
                                     archive,
                                     "--dir",
                                     target,
                                     "--unpack200",
                                     testsupport::FakeUnpack200()};
    if (key) {
      args.push_back("--pubkey");
      args.push_back(KeyDir() + "/public.der");
    }
    args.push_back("--quiet");
    if (verbose) args.push_back("--verbose");
    return RunPack(args);
  }

  TempDir src_;
  TempDir work_;
  Tree source_;
};

TEST_F(PackArchive, SignedArchiveOfATreeExtractsAndVerifies) {
  const std::string archive = work_ / "tree.p2.l2";
  ProcessResult r =
      RunPack({"archive", "--release", "application:Test:1", "--dir", src_.path(), "--out", archive,
               "--key", KeyDir() + "/private.der", "--pack200", "lib/*.jar.p2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  ProcessResult list = RunProcess({"xz", "--robot", "--list", "-vv", archive});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("\tCRC64\t"), std::string::npos);
  size_t blocks = 0;
  for (size_t at = 0; (at = list.out.find("\nblock\t", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_GE(blocks, 3u);

  TempDir target;
  ProcessResult x = Extract(archive, target.path(), true, true);
  EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
  EXPECT_EQ(SnapshotTree(target.path()), Extracted());
  EXPECT_NE(x.out.find("[Unarchiver] Archive signature verified."), std::string::npos);

  TempDir quiet;
  ProcessResult summary = Extract(archive, quiet.path(), true);
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_EQ(SnapshotTree(quiet.path()), Extracted());
  EXPECT_THAT(summary.out,
              testing::MatchesRegex("extracted [0-9]+ files and [0-9]+ folders \\(.*\\) into " +
                                    quiet.path() + "\n"));
  EXPECT_EQ(summary.err, "");
}

// The stream's order: the release record, folders, files, pack200 entries, the signature block
// last.
TEST_F(PackArchive, EntriesComeInTheirOrder) {
  const std::string archive = work_ / "tree.p2.l2";
  ASSERT_EQ(RunPack({"archive", "--release", "application:Test:1", "--dir", src_.path(), "--out",
                     archive, "--key", KeyDir() + "/private.der", "--pack200", "lib/*.jar.p2"})
                .exit_code,
            0);
  ProcessResult xz = RunProcess({"xz", "-dc", archive});
  ASSERT_EQ(xz.exit_code, 0);
  const std::string& s = xz.out;
  auto at = [&s](const std::string& field) {
    size_t p = s.find(std::string(1, '\0') + field + std::string(1, '\0'));
    EXPECT_NE(p, std::string::npos) << field;
    return p;
  };
  EXPECT_EQ(s.rfind(std::string("3\0QuillonRelease\0", 17), 0), 0u);
  EXPECT_LT(at("QuillonRelease"), at("empty"));
  EXPECT_LT(at("empty"), at("bin/run"));
  EXPECT_LT(at("lib"), at("bin/run"));
  EXPECT_LT(at("name with blanks"), at("lib/x.jar"));
  EXPECT_LT(at("lib/x.jar"), at("qnArcSpBlock_DigitalSignature1"));
  EXPECT_EQ(s.substr(at("lib/x.jar") - 1, 1), "2");
}

TEST_F(PackArchive, KeyDecidesWhatVerifies) {
  const std::string signed_archive = work_ / "signed.p2.l2";
  const std::string unsigned_archive = work_ / "unsigned.p2.l2";
  ASSERT_EQ(
      RunPack({"archive", "--release", "application:Test:1", "--dir", src_.path(), "--out",
               signed_archive, "--key", KeyDir() + "/private.der", "--pack200", "lib/*.jar.p2"})
          .exit_code,
      0);
  ASSERT_EQ(RunPack({"archive", "--release", "application:Test:1", "--dir", src_.path(), "--out",
                     unsigned_archive, "--pack200", "lib/*.jar.p2"})
                .exit_code,
            0);
  std::string tampered = testsupport::ReadFile(signed_archive);
  tampered[tampered.size() / 2] ^= 0x01;
  testsupport::WriteFile(work_ / "tampered.p2.l2", tampered);
  struct Case {
    const char* name;
    std::string archive;
    bool key;
    int exit_code;
  };
  const Case cases[] = {
      {"unsigned, no key", unsigned_archive, false, 0},
      {"unsigned, key set", unsigned_archive, true, 1},
      {"signed, no key", signed_archive, false, 1},
      {"tampered, key set", work_ / "tampered.p2.l2", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir target;
    ProcessResult x = Extract(c.archive, target.path(), c.key);
    EXPECT_EQ(x.exit_code, c.exit_code) << x.out << x.err;
    EXPECT_EQ(x.out.find("[Unarchiver]"), std::string::npos) << "the log is kept aside";
    if (c.exit_code == 0) {
      EXPECT_EQ(SnapshotTree(target.path()), Extracted());
    } else {
      EXPECT_TRUE(SnapshotTree(target.path()).empty());
      EXPECT_NE(x.err.find("[Unarchiver] "), std::string::npos) << "the log says why: " << x.err;
    }
  }
}

// 1205 bytes in components the file system accepts.
std::string LongPath() {
  std::string path = std::string(200, 'a');
  for (int i = 0; i < 5; ++i) path += "/" + std::string(200, 'b');
  return path;
}

TEST_F(PackArchive, TreesTheWrapperCouldNotReadBackAreRefused) {
  struct Case {
    const char* name;
    Tree tree;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"signature block name", {{"qnArcSpBlock_DigitalSignature1", "x"}}, {}},
      {"path over 1023 bytes", {{LongPath(), "x"}}, {}},
      {"packed file not named .p2", {{"lib/y.jar", "x"}}, {"--pack200", "lib/*.jar"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::MakeTree(dir.path(), c.tree);
    std::vector<std::string> args = {"archive",  "--release", "application:Test:1", "--dir",
                                     dir.path(), "--out",     work_ / "bad.p2.l2"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = RunPack(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("quillon-pack archive:"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::PathExists(work_ / "bad.p2.l2"));
  }
}

// What a launch file of each version holds, read with the wrapper's file readers in the order
// the launch reads them.
struct LaunchRead {
  int64_t version = 0;
  std::string main_class, on_update, app_name, icns;
  bool url_required = false;
  int64_t xmx = 0, xms = 0;
  std::vector<std::string> cp, args, jvm;
  std::string compat, post, pre;
  bool must_fork = false;
  bool at_end = false;
};

LaunchRead ReadLaunch(const std::string& path) {
  LaunchRead l;
  FILE* f = fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (!f) return l;
  l.version = ReadLong(f, "LaunchFile VER");
  l.main_class = ReadString(f, "Class");
  l.on_update = ReadString(f, "Class OnUpdate");
  l.app_name = ReadString(f, "App Name");
  l.icns = ReadString(f, "OS ICNS");
  l.url_required = ReadFlag(f, "URL Required");
  l.xmx = ReadLong(f, "jvmMem (old)");
  l.xms = ReadLong(f, "jvmStack (old)");
  for (int64_t n = ReadLong(f, "Classpath Count"); n > 0; --n) {
    l.cp.push_back(ReadString(f, "Classpath Entry"));
  }
  for (int64_t n = ReadLong(f, "Extra Args Count"); n > 0; --n) {
    l.args.push_back(ReadString(f, "Extra Args Entry"));
  }
  if (l.version >= 3) l.compat = ReadString(f, "Main Class JRECompatibility");
  if (l.version >= 4) {
    l.post = ReadString(f, "Main Class PostInstall");
    l.pre = ReadString(f, "Main Class PreUninstall");
  }
  if (l.version >= 5) {
    for (int64_t n = ReadLong(f, "App JVM Option Count"); n > 0; --n) {
      l.jvm.push_back(ReadString(f, "App JVM Option Entry"));
    }
  }
  if (l.version >= 6) l.must_fork = ReadFlag(f, "Must Fork");
  l.at_end = fgetc(f) == EOF;
  fclose(f);
  return l;
}

TEST(PackLaunchFile, EveryVersionReadsBackFieldForField) {
  TempDir dir;
  for (int version = 1; version <= 6; ++version) {
    SCOPED_TRACE(version);
    std::vector<std::string> args = {"launchfile",
                                     "--out",
                                     dir / "QuillonLaunch",
                                     "--version",
                                     std::to_string(version),
                                     "--class",
                                     "pkg.Updater",
                                     "--class-on-update",
                                     "pkg.OnUpdate",
                                     "--app-name",
                                     "Sample App",
                                     "--icns",
                                     "app.icns",
                                     "--url-required",
                                     "--xmx",
                                     "256",
                                     "--xms",
                                     "32",
                                     "--cp",
                                     "lib/gu.jar",
                                     "--cp",
                                     "lib/more.jar",
                                     "--arg=-first",
                                     "--arg",
                                     "second arg"};
    std::vector<std::string> later;
    if (version >= 3) later.insert(later.end(), {"--compat-class", "pkg.Compat"});
    if (version >= 4) {
      later.insert(later.end(),
                   {"--post-install-class", "pkg.Post", "--pre-uninstall-class", "pkg.Pre"});
    }
    if (version >= 5) later.insert(later.end(), {"--jvm-option=-Da=1", "--jvm-option=-Xss2m"});
    if (version >= 6) later.push_back("--must-fork");
    args.insert(args.end(), later.begin(), later.end());
    ProcessResult r = RunPack(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    LaunchRead l = ReadLaunch(dir / "QuillonLaunch");
    EXPECT_EQ(l.version, version);
    EXPECT_EQ(l.main_class, "pkg.Updater");
    EXPECT_EQ(l.on_update, "pkg.OnUpdate");
    EXPECT_EQ(l.app_name, "Sample App");
    EXPECT_EQ(l.icns, "app.icns");
    EXPECT_TRUE(l.url_required);
    EXPECT_EQ(l.xmx, 256);
    EXPECT_EQ(l.xms, 32);
    EXPECT_EQ(l.cp, (std::vector<std::string>{"lib/gu.jar", "lib/more.jar"}));
    EXPECT_EQ(l.args, (std::vector<std::string>{"-first", "second arg"}));
    EXPECT_EQ(l.compat, version >= 3 ? "pkg.Compat" : "");
    EXPECT_EQ(l.post, version >= 4 ? "pkg.Post" : "");
    EXPECT_EQ(l.pre, version >= 4 ? "pkg.Pre" : "");
    EXPECT_EQ(l.jvm, version >= 5 ? (std::vector<std::string>{"-Da=1", "-Xss2m"})
                                  : std::vector<std::string>{});
    EXPECT_EQ(l.must_fork, version >= 6);
    EXPECT_TRUE(l.at_end) << "bytes beyond the version's last field";
  }
}

TEST(PackLaunchFile, FieldsTheVersionCannotHoldAreRefused) {
  TempDir dir;
  const std::vector<std::vector<std::string>> refused = {
      {"--version", "2", "--compat-class", "pkg.C"},
      {"--version", "3", "--post-install-class", "pkg.P"},
      {"--version", "4", "--jvm-option=-Dx"},
      {"--version", "5", "--must-fork"},
      {"--version", "7"},
      {"--cp", std::string(1024, 'a')},
  };
  for (const auto& extra : refused) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    std::vector<std::string> args = {"launchfile", "--out", dir / "L", "--class", "pkg.M"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_NE(RunPack(args).exit_code, 0);
  }
}

// A bundle, read as the wrapper reads it: the params file behind its marker, the tail behind its
// marker in the executable (or in Resources/Tail), the twelve fields, then the seven records.
class PackBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeTree(gu_.path(), {{"lib/gu.jar", "gu jar"}, {"cacerts", "certs"}});
    testsupport::MakeTree(jre_.path(), {{"bin/java", "#!/bin/sh\n"},
                                        {"lib/libjli.so", "jli"},
                                        {"lib/modules", RandomBytes(200000, 2)}});
    testsupport::MakeTree(app_.path(), {{"app.jar", "app jar"}});
    ASSERT_TRUE(testsupport::WriteTestPng(work_ / "splash.png", 4, 2, [](int x, int y) {
      return testsupport::PngPixel{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 90), 7,
                                   255};
    }));
    ProcessResult l =
        RunPack({"launchfile", "--out", work_ / "QuillonLaunch", "--class", "pkg.GU"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
  }

  std::vector<std::string> BundleArgs(const std::string& name) {
    return {"bundle",
            "--out",
            out_.path(),
            "--wrapper",
            testsupport::WrapperBin(),
            "--app-name",
            name,
            "--exe",
            "Runner",
            "--app-version",
            "7",
            "--jre-version",
            "123",
            "--gu-version",
            "10",
            "--min-splash-ms",
            "1500",
            "--can-override-splash",
            "1",
            "--install-type",
            "perm_user",
            "--silent-parameter",
            "-quiet",
            "--java-version",
            "1.8+",
            "--update-url",
            "http://127.0.0.1:9/updates",
            "--skip-system-jre",
            "y",
            "--param",
            "jre_name=Mac64JRE",
            "--param",
            "force_spawn=true",
            "--key",
            KeyDir() + "/private.der",
            "--gu-dir",
            gu_.path(),
            "--gu-splash",
            work_ / "splash.png",
            "--gu-launch",
            work_ / "QuillonLaunch",
            "--jre-dir",
            jre_.path(),
            "--app-dir",
            app_.path()};
  }

  // Reads the tail stream: the twelve fields, then the records into gu, jre and app folders.
  void ReadTailInto(const std::string& tail, const std::string& gu, const std::string& jre,
                    const std::string& app, std::vector<std::string>* fields) {
    RingBufferPtr buffer(RingBuffer_create(3, 204800));
    testsupport::Feeder feeder(buffer.get(), tail);
    const int sizes[12] = {1024, 1024, 1024, 1024, 1024, 8192, 1024, 1024, 1024, 1024, 5000, 2};
    for (int n : sizes) {
      std::optional<std::string> field = RbReadStringN(buffer.get(), "field", n, nullptr);
      fields->push_back(field ? *field : "<none>");
    }
    std::vector<unsigned char> der(fields->at(5).size() / 2 + 2);
    int length = HexToBytes(der.data(), static_cast<int>(der.size()), fields->at(5).c_str());
    RsaKeyPtr key(ImportPublicKey(der.data(), static_cast<unsigned long>(length)));
    const ArchiveContext context = testsupport::TestArchiveContext(key.get());
    auto next = [&](const std::string& folder) {
      return ExtractSingleEntry(buffer.get(), folder, context);
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(next(gu), EntryOutcome::kExtracted);
    EXPECT_EQ(next(jre), EntryOutcome::kExtracted);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(next(app), EntryOutcome::kExtracted);
    // Behind the records the wrapper reads, the tail properties: the strict rules and the floor
    // of the JRE the bundle embeds.
    EXPECT_EQ(testsupport::Drain(buffer.get(), 4096),
              TailPropertiesBlock({{"site_rules", "strict"}, {"min_jre_version", "123"}}));
  }

  void ExpectRecords(const std::string& tail) {
    TempDir gu, jre, app;
    std::vector<std::string> fields;
    ReadTailInto(tail, gu.path(), jre.path(), app.path(), &fields);
    EXPECT_EQ(fields, (std::vector<std::string>{fields[0], "7", "123", "10", "1500", PublicHex(),
                                                "1", "perm_user", "-quiet", "1.8+",
                                                "http://127.0.0.1:9/updates", "y"}));
    EXPECT_EQ(SnapshotTree(gu.path()),
              (Tree{{"nativesplash.png", testsupport::ReadFile(work_ / "splash.png")},
                    {"cacerts", "certs"},
                    {"lib", "<dir>"},
                    {"lib/gu.jar", "gu jar"},
                    {"QuillonLaunch", testsupport::ReadFile(work_ / "QuillonLaunch")},
                    {"QuillonRelease", ReleaseRecordBytes({kComponentGu, kGuName, "10"})},
                    {"QuillonVersion", "10"}}));
    Tree j = SnapshotTree(jre.path());
    EXPECT_EQ(j["Contents/Home/bin/java"], "#!/bin/sh\n");
    EXPECT_EQ(j["Contents/Home/lib/libjli.so"], "jli");
    EXPECT_EQ(j["Contents/MacOS/libjli.so"], "jli");
    EXPECT_EQ(j["Contents/Home/QuillonRelease"],
              ReleaseRecordBytes({kComponentJre, "Mac64JRE", "123"}));
    EXPECT_EQ(j.size(), 10u);  // Contents, Home, MacOS, bin, lib and the five files
    EXPECT_EQ(SnapshotTree(app.path()),
              (Tree{{"app.jar", "app jar"},
                    {"QuillonRelease", ReleaseRecordBytes({kComponentApp, fields[0], "7"})},
                    {"QuillonVersion", "7"}}));
  }

  TempDir gu_, jre_, app_, work_, out_;
};

TEST_F(PackBundle, TailAppendedToTheWrapperReadsBackRecordByRecord) {
  const std::string name = "PackBundleTest" + std::to_string(getpid());
  ProcessResult r = RunPack(BundleArgs(name));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string app = out_ / (name + ".app");
  EXPECT_EQ(r.out, app + "\n");

  const std::string exe = testsupport::ReadFile(app + "/Contents/MacOS/Runner");
  const std::string wrapper = testsupport::ReadFile(testsupport::WrapperBin());
  ASSERT_EQ(exe.compare(0, wrapper.size(), wrapper), 0);
  size_t marker = exe.find(pack::TailMarkerBytes(), wrapper.size());
  ASSERT_NE(marker, std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((app + "/Contents/MacOS/Runner").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string tail = exe.substr(marker + pack::TailMarkerBytes().size());
  EXPECT_EQ(tail.compare(0, name.size() + 1, name + std::string(1, '\0')), 0);
  ExpectRecords(tail);

  const std::string params =
      testsupport::ReadFile(app + "/Contents/Resources/AppParams.excludefromsigning");
  const std::string nul(1, '\0');
  EXPECT_EQ(params, pack::ParamsMarkerBytes() + "2" + nul + "jre_name" + nul + "Mac64JRE" + nul +
                        "force_spawn" + nul + "true" + nul);

  const std::string xml = testsupport::ReadFile(app + "/Contents/Info.plist");
  plist_t dict = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &dict);
  ASSERT_NE(dict, nullptr);
  char* bundle_name = nullptr;
  plist_get_string_val(plist_dict_get_item(dict, "CFBundleName"), &bundle_name);
  char* executable = nullptr;
  plist_get_string_val(plist_dict_get_item(dict, "CFBundleExecutable"), &executable);
  EXPECT_STREQ(bundle_name, name.c_str());
  EXPECT_STREQ(executable, "Runner");
  free(bundle_name);
  free(executable);
  plist_free(dict);
}

TEST_F(PackBundle, TailAsAResourceLeavesTheWrapperUntouched) {
  const std::string name = "PackBundleRes" + std::to_string(getpid());
  std::vector<std::string> args = BundleArgs(name);
  args.push_back("--tail-file");
  ProcessResult r = RunPack(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string app = out_ / (name + ".app");
  EXPECT_EQ(testsupport::ReadFile(app + "/Contents/MacOS/Runner"),
            testsupport::ReadFile(testsupport::WrapperBin()));
  ExpectRecords(testsupport::ReadFile(app + "/Contents/Resources/Tail"));
}

TEST_F(PackBundle, ComponentsWithoutTheirVersionOrContentAreRefused) {
  const std::string name = "PackBundleBad" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::string drop;  // an option (with its value) left out
  };
  const Case cases[] = {
      {"GU version without GU folder", "--gu-dir"},
      {"GU folder without version", "--gu-version"},
      {"JRE version without JRE", "--jre-dir"},
      {"application without version", "--app-version"},
      {"GU without launch file", "--gu-launch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = BundleArgs(name);
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == c.drop) {
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        break;
      }
    }
    ProcessResult r = RunPack(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_FALSE(testsupport::PathExists(out_ / (name + ".app")));
  }
}

}  // namespace
