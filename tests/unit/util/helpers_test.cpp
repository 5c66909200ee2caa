#include "util/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/child.h"
#include "support/paths.h"

namespace {

using testsupport::StdoutCapture;
using testsupport::TempDir;

// A path that cannot be examined gives -1, which no mode masked with 07777 can equal, so a table
// can expect it for a path that must not exist. It records no failure itself. lstat keeps a link
// from passing for the folder it leads to.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Positions count from 0 and -1 means not found, so the 0 for "/" is a hit and callers must not
// take it for a miss.
TEST(TextHelpers, LastIndexOfFindsTheLastOne) {
  EXPECT_EQ(LastIndexOf("a/b/c", '/'), 3);
  EXPECT_EQ(LastIndexOf("a/b/c", ':'), -1);
  EXPECT_EQ(LastIndexOf("", '/'), -1);
  EXPECT_EQ(LastIndexOf("/", '/'), 0);
}

// The number of fields is the number of separators plus one: "a::b" has two and gives three
// fields, ":" gives two empty ones, and the empty text gives one empty field rather than an empty
// list.
TEST(TextHelpers, SplitByCharKeepsEmptyFields) {
  using Fields = std::vector<std::string>;
  const struct {
    std::string text;
    Fields fields;
  } cases[] = {
      {"a:b:c", {"a", "b", "c"}},
      {"whole text", {"whole text"}},
      {"", {""}},
      {"a::b", {"a", "", "b"}},
      {":a", {"", "a"}},
      {"a:", {"a", ""}},
      {":", {"", ""}},
      {"/opt/a.jar:/opt/b.jar", {"/opt/a.jar", "/opt/b.jar"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitByChar(c.text, ':'), c.fields) << c.text;
}

TEST(FileExists, AnythingOpenableForReadingCounts) {
  TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  // Without a writer, a blocking open for reading would never return.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The last row goes through a plain file as if it were a folder, so the system reports ENOTDIR
  // instead of ENOENT; it counts as missing all the same.
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {dir / "file", true},     {dir.path(), true},  // folders count
      {dir / "fifo", true},                          // and opening one must not hang
      {dir / "missing", false}, {dir / "file/below-a-file", false},
  };
  for (const auto& c : cases) {
    StdoutCapture capture;
    bool result = FileExists(c.path);
    std::string out = capture.Finish();
    EXPECT_EQ(result, c.exists) << c.path;
    std::string line =
        (c.exists ? "[Utils] File exists: " : "[Utils] File does NOT exist: ") + c.path + "\n";
    EXPECT_TRUE(Contains(out, line)) << out;
  }
}

// Root opens any file: as root, the check runs in a child that has become another user first.
TEST(FileExists, UnreadablePathCountsAsMissing) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the other user may look in
  testsupport::WriteFile(dir / "secret", "x");
  ASSERT_EQ(chmod((dir / "secret").c_str(), 0), 0);
  auto exists = [&] {
    StdoutCapture capture;
    return FileExists(dir / "secret");
  };
  if (geteuid() != 0) {
    EXPECT_FALSE(exists());
    return;
  }
  constexpr uid_t kOtherUser = 65534;
  testsupport::ChildOutcome child = testsupport::RunInChild(
      [&] {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(3);
        _exit(exists() ? 1 : 0);
      },
      30);
  EXPECT_EQ(child.exit_code, 0) << "1: the unreadable file counts as existing; 3: no other user\n"
                                << child.out;
}

TEST(EnsureFolder, CreatesOneLevelWritableByTheUserAlone) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "existing").c_str(), 0700), 0);
  testsupport::WriteFile(dir / "file", "x");
  ASSERT_EQ(chmod((dir / "file").c_str(), 0600), 0);
  // Outside dir, so the link leads out of the folder the test works in.
  TempDir elsewhere;
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "link").c_str()), 0);
  // The rows cover each thing that may stand at the path. Only the two that end with a newly made
  // folder log a mode change; an existing folder keeps its 0700, and a file in the way is an
  // error, not something to replace.
  const struct {
    const char* name;
    std::string path;
    int result;
    bool logs_mode;     // the "[ChMod] Executing chmod 755" line of a folder made here
    mode_t mode_after;  // -1: the path does not exist afterwards
  } cases[] = {
      {"ExistingFolderIsLeftAlone", dir / "existing", 0, false, 0700},
      {"MissingFolderIsMade", dir / "new", 0, true, 0755},
      {"MissingParentFails", dir / "no/such", -1, false, static_cast<mode_t>(-1)},
      {"ExistingFileFailsAndKeepsItsMode", dir / "file", -1, false, 0600},
      // A link is not the folder its name stands for: it goes, a folder takes its place, and
      // what it led to is untouched.
      {"LinkIsReplacedNotFollowed", dir / "link", 0, true, 0755},
  };
  mode_t old_mask = umask(077);  // the mode is set, not left to the umask
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture capture;
    int result = EnsureFolder(c.path);
    std::string out = capture.Finish();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Contains(out, "[ChMod] Executing chmod 755 \"" + c.path + "\"\n"), c.logs_mode)
        << out;
    // For the link row, lstat shows the mode of whatever now stands at the name, so 0755 belongs
    // to the new folder and not to the link's target.
    EXPECT_EQ(ModeOf(c.path), c.mode_after);
  }
  umask(old_mask);
  struct stat st;
  // A mode does not tell a folder from a file, so the type is checked separately for the two paths
  // that were made.
  for (const char* name : {"new", "link"}) {
    ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
  }
  // Had the link been followed, this folder would have become 0755.
  EXPECT_EQ(ModeOf(elsewhere.path()), 0700u);
}

// A name that a shell would take apart: quotes, a separator, substitutions, an option look.
// Run through a shell from the working directory, it would leave ran1..ran3 there.
const char kHostileName[] = "q\"uo'te; touch ran1 $(touch ran2) `touch ran3` && -R";

// Runs the test body with the working directory set to folder, and puts it back afterwards.
class InFolder {
 public:
  // With a null buffer and size 0, getcwd allocates the text with malloc, so the object owns it
  // and must release it with free.
  explicit InFolder(const std::string& folder) : previous_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  // Runs on an early return from a failed ASSERT too, so later tests do not inherit the folder. If
  // getcwd failed, there is nowhere to go back to, and free accepts null.
  ~InFolder() {
    if (previous_ && chdir(previous_) != 0) ADD_FAILURE() << "cannot go back to " << previous_;
    free(previous_);
  }
  // A copy would free the same pointer twice.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  char* previous_;
};

TEST(ChMod, HostilePathChangesExactlyThatPathAndRunsNothingElse) {
  TempDir dir;
  // Declared after dir and so destroyed before it: the process has left the temporary folder by
  // the time dir's destructor runs.
  InFolder here(dir.path());
  const struct {
    const char* op;
    int (*run)(const std::string&);
    std::string logged;  // the command line shown before the path
    // Expected modes from a folder at 0700 and a file at 0600. 755 sets both to 0755; a+x gives
    // 0700 | 0111 = 0711 and 0600 | 0111 = 0711. The sibling lies outside the target and keeps
    // 0600.
    mode_t folder_mode, inner_mode, sibling_mode;
  } cases[] = {
      {"ChMod755Recursive", ChMod755Recursive, "chmod -R 755 ", 0755, 0755, 0600},
      {"ChModAddExecRecursive", ChModAddExecRecursive, "chmod -R a+x ", 0711, 0711, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // The same entry by full path and by bare name. The bare name is found only because InFolder
    // has changed the working directory.
    for (const std::string& target : {dir / kHostileName, std::string(kHostileName)}) {
      SCOPED_TRACE(target);
      const std::string full = dir / kHostileName;
      ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
      ASSERT_EQ(chmod(full.c_str(), 0700), 0);
      testsupport::WriteFile(full + "/inner", "x");
      ASSERT_EQ(chmod((full + "/inner").c_str(), 0600), 0);
      testsupport::WriteFile(dir / "sibling", "x");
      ASSERT_EQ(chmod((dir / "sibling").c_str(), 0600), 0);

      StdoutCapture capture;
      int result = c.run(target);
      std::string out = capture.Finish();
      EXPECT_EQ(result, 0);
      // The path is logged as it stands between quotes, with the quote inside it not escaped.
      EXPECT_TRUE(Contains(out, "[ChMod] Executing " + c.logged + "\"" + target + "\"\n")) << out;
      EXPECT_EQ(ModeOf(full), c.folder_mode);
      EXPECT_EQ(ModeOf(full + "/inner"), c.inner_mode);
      EXPECT_EQ(ModeOf(dir / "sibling"), c.sibling_mode);
      for (const char* marker : {"ran1", "ran2", "ran3"}) {
        EXPECT_FALSE(testsupport::PathExists(dir / marker)) << marker;
      }
      // The next round makes the same name again, and mkdir would fail if it were still there.
      testsupport::RemoveTree(full);
    }
  }
}

// A recursive mode change never goes through a link, neither one given as its path nor one met
// inside the tree: a link planted in an extracted folder would open a file outside it to others.
TEST(ChMod, RecursiveChangesNeverGoThroughALink) {
  TempDir dir;
  TempDir victim;
  testsupport::WriteFile(victim / "secret", "x");
  // These two starting modes match none of the results the operations could give, 0755 or 0711, so
  // a change through any of the links shows.
  ASSERT_EQ(chmod((victim / "secret").c_str(), 0600), 0);
  ASSERT_EQ(chmod(victim.path().c_str(), 0700), 0);
  const std::string tree = dir / "tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  testsupport::WriteFile(tree + "/tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod((tree + "/tool").c_str(), 0664), 0);
  ASSERT_EQ(symlink((victim / "secret").c_str(), (tree + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink(victim.path().c_str(), (tree + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink(victim.path().c_str(), (dir / "link").c_str()), 0);

  using Change = int (*)(const std::string&);
  // Both operations run in turn on one tree, so the second starts from what the first left: tool
  // goes from 0664 to 0755, and a+x then has no bit to add.
  for (Change run :
       {static_cast<Change>(ChMod755Recursive), static_cast<Change>(ChModAddExecRecursive)}) {
    StdoutCapture capture;
    run(tree);
    // Here the link is the path itself, while the two links inside tree are met on the way down.
    run(dir / "link");
    capture.Finish();
    EXPECT_EQ(ModeOf(victim / "secret"), 0600u);
    EXPECT_EQ(ModeOf(victim.path()), 0700u);
  }
  // a+x adds execute for everyone and leaves no write permission for group or others.
  EXPECT_EQ(ModeOf(tree + "/tool"), 0755u);
  EXPECT_EQ(ModeOf(tree), 0755u);
}

TEST(ChMod, PathThatLooksLikeAnOptionIsStillAPath) {
  TempDir dir;
  InFolder here(dir.path());
  testsupport::WriteFile(dir / "-R", "x");
  ASSERT_EQ(chmod((dir / "-R").c_str(), 0600), 0);
  StdoutCapture capture;
  // Given bare, without a folder before it, so that nothing but the helper's own handling keeps
  // the name from being read as the recursive option.
  EXPECT_EQ(ChMod755Recursive("-R"), 0);
  EXPECT_EQ(ModeOf(dir / "-R"), 0755);
}

TEST(ChMod, FailureShowsInTheStatus) {
  TempDir dir;
  StdoutCapture capture;
  // Only a nonzero status is required; its exact value is left open.
  EXPECT_NE(ChModAddExecRecursive(dir / "missing"), 0);
  EXPECT_NE(ChMod755Recursive(dir / "missing"), 0);
}

struct HexCase {
  const char* text;
  // Counts the closing zero too, so at most capacity - 1 bytes are decoded: "aabbcc" with 3 gives
  // AA BB and the zero.
  int capacity;
  std::vector<unsigned char> bytes;  // the decoded bytes, without the zero after them
  bool warns;
};

TEST(HexToBytes, DecodesPairsAndNeverWritesPastCapacity) {
  // Text is taken two characters at a time and decoding stops at the first pair that does not
  // start with a hex digit, so "12zz34" keeps only 12. Blanks and signs are not skipped: " 12" and
  // "-1" give nothing. "0x12" is the pairs "0x" and "12", hence 00 12.
  const HexCase cases[] = {
      {"0aFF", 4, {0x0A, 0xFF}, false},
      {"0g", 3, {0x00}, false},  // "%2x" reads only the 0
      {"abc", 3, {0xAB, 0x0C}, false},
      {"", 2, {}, false},
      {"zz12", 4, {}, false},
      {"12zz34", 5, {0x12}, false},
      {" 12", 3, {}, false},
      {"-1", 3, {}, false},
      {"0x12", 4, {0x00, 0x12}, false},
      {"DEADbeef", 6, {0xDE, 0xAD, 0xBE, 0xEF}, false},
      // Output too small: what fits is kept, the zero still closes it, the line is printed.
      {"aabbcc", 3, {0xAA, 0xBB}, true},
      {"aabbcc", 1, {}, true},
      {"aa", 0, {}, true},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' capacity " + std::to_string(c.capacity));
    // Eight bytes more than the helper is told about, filled with 0xEE, so a write past the
    // capacity is seen instead of damaging other memory.
    std::vector<unsigned char> out(static_cast<size_t>(c.capacity) + 8, 0xEE);
    StdoutCapture capture;
    int count = HexToBytes(out.data(), c.capacity, c.text);
    std::string printed = capture.Finish();
    ASSERT_EQ(count, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + count), c.bytes);
    // With capacity 0 there is no room even for the closing zero, so it is not looked for.
    if (count < c.capacity) {
      EXPECT_EQ(out[static_cast<size_t>(count)], 0);
    }
    for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); i++) {
      ASSERT_EQ(out[i], 0xEE) << "written past the capacity at " << i;
    }
    EXPECT_EQ(Contains(printed, "[Utils] ERROR - HexToBytes is writing too far! "), c.warns)
        << printed;
  }
}

TEST(HexToBytes, CallerSizedOutputAlwaysFits) {
  // Callers pass half the text length plus 2; every whole text then decodes without the line.
  std::string text;
  for (int length = 0; length < 64; length++) {
    // For 5 digits this is 5 / 2 + 2 = 4 bytes: three decoded ones and the closing zero.
    std::vector<unsigned char> out(static_cast<size_t>(length / 2 + 2));
    StdoutCapture capture;
    int count = HexToBytes(out.data(), static_cast<int>(out.size()), text.c_str());
    EXPECT_EQ(capture.Finish(), "") << length;
    // An odd last digit makes a byte of its own, so 5 digits give (5 + 1) / 2 = 3.
    EXPECT_EQ(count, (length + 1) / 2);
    // Added after the checks, so the text has exactly length digits at the top of each round,
    // starting with the empty text.
    text.push_back("0123456789abcdef"[length % 16]);
  }
}

struct Base64Case {
  std::string text;
  bool ok;
  std::string bytes;
};

TEST(Base64Decode, LengthRulesAndGroups) {
  // The length must be a multiple of 4, so texts of 5 and 3 characters fail. Each group gives
  // three bytes less one for each closing "=". In "T=Fu" the values 19, 0, 5 and 46 join to 24
  // bits, 4C 01 6E.
  const Base64Case cases[] = {
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"", true, ""},
      {"TWFuTQ==", true, "ManM"},
      {"////", true, "\xff\xff\xff"},
      {"AAAA", true, std::string(3, '\0')},
      {"T=Fu", true, std::string("\x4c\x01\x6e", 3)},  // '=' inside counts as zero bits
      {"****", true, std::string(3, '\0')},            // outside the alphabet: zero bits here
      {"TWFuT", false, ""},
      {"TWE", false, ""},
      {"TQ=", false, ""},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    // Filled beforehand, so the empty text passes only if success clears what was there before.
    std::vector<unsigned char> out = {1, 2, 3};
    StdoutCapture capture;
    bool ok = Base64Decode(c.text.data(), c.text.size(), &out);
    std::string printed = capture.Finish();
    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(Contains(printed,
                       "[Extractor] Base64 deconding failed as input_length is not "
                       "aligned\n"),
              !c.ok)
        << printed;
    // After a failure the content of out is left open, so it is not compared.
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
  }
}

TEST(Base64Decode, LongInputRoundTrips) {
  // Every byte value, encoded here with the standard alphabet.
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The three sizes leave 2, 0 and 1 bytes over after whole groups of three, so the text ends in
  // "=", in no padding and in "==".
  for (size_t size : {size_t{254}, size_t{255}, size_t{256}}) {
    std::string raw;
    // 7 is odd, so multiplying by it modulo 256 gives 256 different values: the longest input
    // holds each byte value exactly once, out of order.
    for (size_t i = 0; i < size; i++) raw.push_back(static_cast<char>(i * 7 % 256));
    std::string text;
    for (size_t i = 0; i < raw.size(); i += 3) {
      // Through unsigned char, because a plain char may be signed and a byte from 0x80 up would
      // then spread ones over the higher bits.
      uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
      if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
      if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
      text.push_back(kAlphabet[(v >> 18) & 63]);
      text.push_back(kAlphabet[(v >> 12) & 63]);
      // A missing byte left zero bits in v, which would encode as "A", so the end of the input is
      // marked by "=" instead.
      text.push_back(i + 1 < raw.size() ? kAlphabet[(v >> 6) & 63] : '=');
      text.push_back(i + 2 < raw.size() ? kAlphabet[v & 63] : '=');
    }
    std::vector<unsigned char> out;
    ASSERT_TRUE(Base64Decode(text.data(), text.size(), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), raw) << size;
  }
}

}  // namespace
