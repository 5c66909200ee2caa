// The application class-data archive's decisions without a JVM: which JREs and launches get one,
// what its name follows, how the folder is trusted, and what the end of a launch keeps. A JRE
// here is a folder of stand-in files; the JVM writing and mapping real archives is in the
// end-to-end launch tests.
#include "extractor/launch_class_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/capture.h"
#include "support/paths.h"

namespace {

using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::TempDir;
using testsupport::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr char kJre[] = "Quillon-Mac64JRE-3-complete";
constexpr char kGu[] = "Quillon-Quillon-9-complete";

// Public, for the tables of changes below.
class ClassData : public ::testing::Test {
 public:
  void SetUp() override { Prepare(dir_ / "Quillon-CDS"); }
  // A master folder with the stand-in JRE, the GU's jar, and a request for their launch.
  void Prepare(const std::string& master) {
    master_ = master;
    MakeDirs(Jre() + "/lib/server");
    WriteRelease("JAVA_VERSION=\"17.0.15\"\n");
    WriteFile(Jre() + "/lib/modules", "modules");
    WriteFile(Jre() + "/lib/server/libjvm.so", "libjvm");
    WriteFile(Jre() + "/lib/server/classes.jsa", "base archive");
    MakeDirs(master_ + "/" + kGu);
    WriteFile(Jar(), "jar");
    request_.master = master_;
    request_.jre_folder = kJre;
    request_.gu_folder = kGu;
    request_.class_path = {Jar()};
    request_.jvm_options = {"-Xmx64m"};
    request_.base_archive_in_use = true;
  }
  std::string Jre() const { return master_ + "/" + kJre; }
  std::string Jar() const { return master_ + "/" + kGu + "/gu.jar"; }
  std::string Folder() const { return master_ + "/QNClassData-" + std::to_string(geteuid()); }
  void WriteRelease(const std::string& text) {
    WriteFile(Jre() + "/release", "IMPLEMENTOR=\"Stand-in\"\nJAVA_RUNTIME_VERSION=\"x\"\n" + text +
                                      "OS_NAME=\"Linux\"\n");
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (!PathExists(Folder())) return names;
    for (const auto& e : std::filesystem::directory_iterator(Folder())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  ClassDataPlan Plan(std::string* log) {
    testsupport::StdoutCapture capture;
    ClassDataPlan plan = PlanClassData(request_);
    *log = capture.Finish();
    return plan;
  }
  // What the JVM does at the end of a launch: it opens the path that the create option names as
  // a new file, truncated, and writes the archive into it.
  void WriteWhatTheJvmWrites(const ClassDataPlan& plan, const std::string& archive = kArchive) {
    const std::string option = plan.options()[0];
    ASSERT_EQ(option.rfind("-XX:ArchiveClassesAtExit=", 0), 0u) << option;
    const std::string path = option.substr(option.find('=') + 1);
    unlink(path.c_str());  // as the JVM does; it changes nothing here
    platform::UniqueFd out(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0444));
    ASSERT_TRUE(out) << path;
    ASSERT_EQ(write(out.get(), archive.data(), archive.size()),
              static_cast<ssize_t>(archive.size()));
  }
  // The one archive kept in the folder (its name), after a launch that wrote kArchive.
  std::string KeptArchive() const {
    const std::vector<std::string> entries = Entries();
    if (entries.size() != 1) return "";
    std::smatch parts;
    if (!std::regex_match(entries[0], parts,
                          std::regex("([0-9a-f]{32})-(\\d+)-[0-9a-f]{16}\\.jsa")) ||
        parts[1] != *ClassDataArchiveDigest(request_) ||
        parts[2] != std::to_string(strlen(kArchive))) {
      return "";
    }
    return entries[0];
  }
  // A launch that makes the archive and ends well: the archive's name.
  std::string MakeArchive() {
    std::string log;
    ClassDataPlan plan = Plan(&log);
    EXPECT_EQ(plan.mode(), ClassDataPlan::Mode::kCreate) << log;
    WriteWhatTheJvmWrites(plan);
    testsupport::StdoutCapture capture;
    FinishClassData(&plan, true);
    capture.Finish();
    return KeptArchive();
  }

  static constexpr char kArchive[] = "a dynamic archive of the classes a launch loaded";

  TempDir dir_{"qclassdata"};
  std::string master_;
  ClassDataRequest request_;
};

TEST_F(ClassData, TheJreVersionComesFromItsReleaseFile) {
  const struct {
    const char* what;
    std::string line;
    std::optional<int> feature;
  } cases[] = {
      {"Java 17", "JAVA_VERSION=\"17.0.15\"\n", 17},
      {"Java 25", "JAVA_VERSION=\"25\"\n", 25},
      {"Java 8", "JAVA_VERSION=\"1.8.0_151\"\n", 8},
      {"no version line", "", std::nullopt},
      {"an unquoted version", "JAVA_VERSION=17\n", std::nullopt},
      {"a version that is no number", "JAVA_VERSION=\"next\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRelease(c.line);
    EXPECT_EQ(JreFeatureVersion(Jre()), c.feature);
  }
  // A release file that is a link is not read.
  const std::string elsewhere = dir_ / "release";
  WriteFile(elsewhere, "JAVA_VERSION=\"17\"\n");
  unlink((Jre() + "/release").c_str());
  ASSERT_EQ(symlink(elsewhere.c_str(), (Jre() + "/release").c_str()), 0);
  EXPECT_EQ(JreFeatureVersion(Jre()), std::nullopt);
  EXPECT_EQ(JreFeatureVersion(dir_ / "no-jre"), std::nullopt);
}

// Whatever the JVM checks an archive against changes its name, so that an archive the JVM
// would refuse on every launch is never kept under the name a launch looks for.
TEST_F(ClassData, TheNameFollowsWhatTheJvmChecksTheArchiveAgainst) {
  const std::optional<std::string> name = ClassDataArchiveDigest(request_);
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(std::regex_match(*name, std::regex("[0-9a-f]{32}"))) << *name;
  EXPECT_EQ(ClassDataArchiveDigest(request_), name) << "the same launch, the same name";

  const struct {
    const char* what;
    std::function<void(ClassDataRequest*)> change;
  } changes[] = {
      {"another JRE folder",
       [&](ClassDataRequest* r) {
         std::filesystem::copy(Jre(), master_ + "/Quillon-Mac64JRE-4-complete",
                               std::filesystem::copy_options::recursive);
         r->jre_folder = "Quillon-Mac64JRE-4-complete";
       }},
      {"another GU version",
       [](ClassDataRequest* r) { r->gu_folder = "Quillon-Quillon-10-complete"; }},
      {"another class path", [&](ClassDataRequest* r) { r->class_path.push_back(Jar()); }},
      {"other options", [](ClassDataRequest* r) { r->jvm_options = {"-Xmx65m"}; }},
      {"no options", [](ClassDataRequest* r) { r->jvm_options.clear(); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    ClassDataRequest changed = request_;
    c.change(&changed);
    EXPECT_NE(ClassDataArchiveDigest(changed), name);
  }
  // Files changed in place: the GU's jar, the JRE's VM, its base archive.
  for (const std::string& file :
       {Jar(), Jre() + "/lib/server/libjvm.so", Jre() + "/lib/server/classes.jsa"}) {
    SCOPED_TRACE(file);
    const std::optional<std::string> before = ClassDataArchiveDigest(request_);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(ClassDataArchiveDigest(request_), before);
  }
  unlink((Jre() + "/lib/server/libjvm.so").c_str());
  EXPECT_EQ(ClassDataArchiveDigest(request_), std::nullopt);
}

TEST_F(ClassData, SomeLaunchesGetNone) {
  const struct {
    const char* what;
    std::function<void(ClassData*, ClassDataRequest*)> change;
    std::string why;
  } cases[] = {
      {"Java 11",
       [](ClassData* t, ClassDataRequest*) { t->WriteRelease("JAVA_VERSION=\"11.0.2\"\n"); },
       "the JRE is Java 11, before 13"},
      {"no release file",
       [](ClassData* t, ClassDataRequest*) { unlink((t->Jre() + "/release").c_str()); },
       "the JRE's release file names no Java version"},
      {"no base archive in use",
       [](ClassData*, ClassDataRequest* r) { r->base_archive_in_use = false; },
       "the JRE's own class-data archive is not in use with these options"},
      {"the options keep their own archive",
       [](ClassData*, ClassDataRequest* r) {
         r->jvm_options.push_back("-XX:SharedArchiveFile=/x.jsa");
       },
       "the options manage class data themselves (-XX:SharedArchiveFile=/x.jsa)"},
      {"sharing turned off",
       [](ClassData*, ClassDataRequest* r) { r->jvm_options = {"-Xshare:off"}; },
       "the options manage class data themselves (-Xshare:off)"},
      {"no class path", [](ClassData*, ClassDataRequest* r) { r->class_path.clear(); },
       "the launch has no class path"},
      {"a folder on the class path",
       [](ClassData* t, ClassDataRequest* r) { r->class_path.push_back(t->master_ + "/" + kGu); },
       "the class path entry "},
      {"no libjvm",
       [](ClassData* t, ClassDataRequest*) {
         unlink((t->Jre() + "/lib/server/libjvm.so").c_str());
       },
       "the JRE's files cannot be looked at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh("qclassdata");
    Prepare(fresh / "Quillon-CDS");
    c.change(this, &request_);
    std::string log;
    ClassDataPlan plan = Plan(&log);
    EXPECT_EQ(plan.mode(), ClassDataPlan::Mode::kNone);
    EXPECT_TRUE(plan.options().empty());
    EXPECT_TRUE(Contains(log, "[Extractor] No application class-data archive: " + c.why)) << log;
    EXPECT_FALSE(PathExists(Folder())) << "nothing made for a launch without an archive";
  }
}

// The JVM writes the archive into memory, never onto the disk, so that a full disk cannot make
// its write fail; a launch that ended well keeps it under a name recording its size and CRC-64.
TEST_F(ClassData, IsCreatedAtTheEndOfAGoodLaunchAndUsedAfter) {
  std::string log;
  ClassDataPlan first = Plan(&log);
  ASSERT_EQ(first.mode(), ClassDataPlan::Mode::kCreate) << log;
  ASSERT_EQ(first.options().size(), 2u);
  EXPECT_EQ(first.options()[0].rfind("-XX:ArchiveClassesAtExit=/proc/self/fd/", 0), 0u);
  EXPECT_EQ(first.options()[1], "-Xlog:cds=off,cds+dynamic=off");
  struct stat st;
  ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_NO_FATAL_FAILURE(WriteWhatTheJvmWrites(first));
  EXPECT_TRUE(Entries().empty()) << "the JVM writes nothing into the folder";

  testsupport::StdoutCapture capture;
  FinishClassData(&first, true);
  FinishClassData(&first, false);  // a second call changes nothing
  log = capture.Finish();
  const std::string name = KeptArchive();
  ASSERT_FALSE(name.empty()) << log;
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/" + name), kArchive);
  ASSERT_EQ(lstat((Folder() + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_TRUE(Contains(log, "[Extractor] Kept the application class-data archive " + Folder() +
                                "/" + name + " for later launches\n"));

  ClassDataPlan second = Plan(&log);
  ASSERT_EQ(second.mode(), ClassDataPlan::Mode::kUse) << log;
  ASSERT_EQ(second.options().size(), 3u);
  EXPECT_EQ(second.options()[0].rfind("-XX:SharedArchiveFile=/proc/self/fd/", 0), 0u);
  EXPECT_EQ(second.options()[0].substr(second.options()[0].rfind('/') + 1), name);
  EXPECT_EQ(second.options()[1], "-Xshare:auto");
  EXPECT_TRUE(Contains(log, "[Extractor] The application class-data archive " + Folder() + "/" +
                                name + " matches what was written (" +
                                std::to_string(strlen(kArchive)) + " bytes, "));
  EXPECT_TRUE(Contains(
      log, "[Extractor] Application class-data archive (use): " + Folder() + "/" + name + "\n"));
  testsupport::StdoutCapture quiet;
  FinishClassData(&second, true);
  EXPECT_EQ(quiet.Finish(), "") << "an archive in use is left as it is";
  EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

// An archive that is not what was written, however it changed, would make the JVM fail or
// crash at every launch: it is removed, and the launch goes on to make a new one.
TEST_F(ClassData, AnArchiveThatDoesNotMatchItsNameIsRemovedAndMadeAgain) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> harm;
    std::string why;
  } cases[] = {
      {"cut in half", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 24), 0); },
       "it has 24 bytes, 48 were written"},
      {"a region flipped",
       [](const std::string& p) {
         std::string bytes = testsupport::ReadFile(p);
         for (size_t i = 10; i < 20; ++i) bytes[i] = static_cast<char>(~bytes[i]);
         WriteFile(p, bytes);
       },
       "its content changed after it was written"},
      {"one byte changed",
       [](const std::string& p) {
         std::string bytes = testsupport::ReadFile(p);
         bytes.back() ^= 1;
         WriteFile(p, bytes);
       },
       "its content changed after it was written"},
      {"grown", [](const std::string& p) { WriteFile(p, testsupport::ReadFile(p) + "x"); },
       "it has 49 bytes, 48 were written"},
      {"made writable by others",
       [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0666), 0); },
       "it is not this user's own file"},
      {"a link in its place",
       [this](const std::string& p) {
         const std::string copy = dir_ / "copy.jsa";
         WriteFile(copy, testsupport::ReadFile(p));
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(symlink(copy.c_str(), p.c_str()), 0);
       },
       "it cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    const std::string name = MakeArchive();
    ASSERT_FALSE(name.empty());
    const std::string path = Folder() + "/" + name;
    chmod(path.c_str(), 0600);
    ASSERT_NO_FATAL_FAILURE(c.harm(path));
    if (strcmp(c.what, "made writable by others") != 0) chmod(path.c_str(), 0400);
    std::string log;
    ClassDataPlan plan = Plan(&log);
    EXPECT_EQ(plan.mode(), ClassDataPlan::Mode::kCreate) << log;
    EXPECT_TRUE(Contains(
        log, "[Extractor] Removed the application class-data archive " + path + ": " + c.why))
        << log;
    EXPECT_TRUE(Entries().empty()) << log;
    ASSERT_NO_FATAL_FAILURE(WriteWhatTheJvmWrites(plan));
    testsupport::StdoutCapture capture;
    FinishClassData(&plan, true);
    capture.Finish();
    EXPECT_EQ(KeptArchive(), name) << "made again, the same";
  }
}

TEST_F(ClassData, ALaunchThatEndedBadlyOrWroteNothingKeepsNoArchive) {
  for (bool written : {true, false}) {
    SCOPED_TRACE(written ? "written, ended badly" : "ended well, nothing written");
    std::string log;
    ClassDataPlan plan = Plan(&log);
    ASSERT_EQ(plan.mode(), ClassDataPlan::Mode::kCreate) << log;
    if (written) {
      ASSERT_NO_FATAL_FAILURE(WriteWhatTheJvmWrites(plan));
    }
    testsupport::StdoutCapture capture;
    FinishClassData(&plan, !written);
    log = capture.Finish();
    EXPECT_TRUE(Entries().empty()) << log;
    EXPECT_TRUE(Contains(log, written ? "No application class-data archive kept: the launch did "
                                        "not end well\n"
                                      : "No application class-data archive kept: the JVM wrote "
                                        "none\n"))
        << log;
  }
}

// A new archive takes the place of every older one, those of a naming that records nothing
// included; temporary files are removed once they are too old to belong to a launch that still
// runs.
TEST_F(ClassData, OldArchivesAndAbandonedTemporaryFilesGo) {
  const std::string digest = *ClassDataArchiveDigest(request_);
  const std::string unrecorded = digest + ".jsa";
  const std::string old_archive = "0123456789abcdef0123456789abcdef-3-0123456789abcdef.jsa";
  const std::string old_partial = "0123456789abcdef0123456789abcdef.jsa.partial-1-2";
  const std::string fresh_partial = "fedcba9876543210fedcba9876543210.jsa.partial-3-4";
  MakeDirs(Folder());
  chmod(Folder().c_str(), 0700);
  for (const std::string& file :
       {unrecorded, old_archive, old_partial, fresh_partial, std::string("notes.txt")}) {
    WriteFile(Folder() + "/" + file, "x");
    chmod((Folder() + "/" + file).c_str(), 0600);
  }
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Folder() + "/" + old_partial).c_str(), old_times, 0), 0);

  std::string log;
  ClassDataPlan plan = Plan(&log);
  ASSERT_EQ(plan.mode(), ClassDataPlan::Mode::kCreate) << "an archive that records nothing";
  EXPECT_FALSE(PathExists(Folder() + "/" + old_partial))
      << "an hour old: nobody writes it any more";
  ASSERT_NO_FATAL_FAILURE(WriteWhatTheJvmWrites(plan));
  testsupport::StdoutCapture capture;
  FinishClassData(&plan, true);
  log = capture.Finish();
  for (const std::string& gone : {unrecorded, old_archive}) {
    EXPECT_FALSE(PathExists(Folder() + "/" + gone)) << gone;
    EXPECT_TRUE(Contains(log, "[Extractor] Removed the old class-data archive " + gone + "\n"))
        << log;
  }
  EXPECT_TRUE(PathExists(Folder() + "/" + fresh_partial)) << "another launch may be writing it";
  EXPECT_TRUE(PathExists(Folder() + "/notes.txt"));
  EXPECT_EQ(Plan(&log).mode(), ClassDataPlan::Mode::kUse);
}

TEST_F(ClassData, AFolderThatIsNotTheUsersOwnIsNotUsed) {
  const struct {
    const char* what;
    std::function<void(const std::string&, const std::string&)> plant;  // folder, elsewhere
    bool planned;
  } cases[] = {
      {"a link to a folder elsewhere: removed and made anew",
       [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
       },
       true},
      {"a folder others may write into",
       [](const std::string& folder, const std::string&) {
         MakeDirs(folder);
         ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
       },
       false},
      {"a file at the name: removed and made anew",
       [](const std::string& folder, const std::string&) { WriteFile(folder, "x"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    const std::string elsewhere = dir_ / "elsewhere";
    std::filesystem::remove_all(elsewhere);
    MakeDirs(elsewhere);
    c.plant(Folder(), elsewhere);
    std::string log;
    ClassDataPlan plan = Plan(&log);
    EXPECT_EQ(plan.mode() != ClassDataPlan::Mode::kNone, c.planned) << log;
    if (c.planned) {
      ASSERT_NO_FATAL_FAILURE(WriteWhatTheJvmWrites(plan));
      FinishClassData(&plan, true);
      struct stat st;
      ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(Entries().size(), 1u);
    } else {
      EXPECT_TRUE(Contains(log, Folder() + " is not a folder of this user's own")) << log;
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

}  // namespace
