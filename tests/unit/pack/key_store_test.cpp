// The default signing key, in the user's configuration folder: made once, exclusively, in a
// private folder, read back as it was made, also when several packs make it at once; a key
// folder or file that is a link, another's, open to others or no key is refused with the reason
// and left as it was. What counts as a private key when the packager looks for keys where none
// may be (a destination, an input).
#include "pack/key_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pack/bundle_writer.h"
#include "pack/cli.h"
#include "support/archive_fixtures.h"
#include "support/paths.h"
#include "support/rsa_reference.h"

namespace {

using testing::HasSubstr;
using testsupport::TempDir;

template <typename Body>
std::string Refusal(Body body) {
  try {
    body();
  } catch (const pack::UsageError& error) {
    return error.what();
  }
  return "";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string DerText(const pack::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Runs each test with its own configuration folder.
class DefaultKey : public testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", config_.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  std::string Folder() const { return config_ + "/quillon/keys/App"; }

  // A real key pair in the layout of a key folder, at dir.
  static void WriteKeyFolder(const std::string& dir) {
    pack::KeyPairDer pair;
    std::string error;
    ASSERT_TRUE(pack::GenerateKeyPair(1024, &pair, &error)) << error;
    ASSERT_TRUE(pack::WriteKeyFiles(dir, pair, false, &error)) << error;
  }

  TempDir top_{"qkeystore"};
  // Below levels that do not exist yet: the packager makes them.
  std::string config_ = top_ / "home/config";
};

TEST_F(DefaultKey, IsMadeOnceInAPrivateFolderAndReadBackAsMade) {
  pack::SigningKey first = pack::DefaultSigningKey("App");
  EXPECT_TRUE(first.made);
  EXPECT_EQ(first.path, Folder() + "/private.der");
  for (const std::string& level :
       {config_, config_ + "/quillon", config_ + "/quillon/keys", Folder()}) {
    EXPECT_EQ(ModeOf(level), 0700u) << level;
  }
  EXPECT_EQ(ModeOf(first.path), 0600u);
  EXPECT_EQ(testsupport::ReadFile(first.path), DerText(first.private_der));
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/public.hex"), pack::PublicKeyHex(first.private_der));

  pack::SigningKey again = pack::DefaultSigningKey("App");
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.private_der, first.private_der);
  EXPECT_NE(pack::DefaultSigningKey("Other").private_der, first.private_der);
}

TEST_F(DefaultKey, PacksThatMakeItAtOnceAllGetTheOneKeyThatStays) {
  constexpr int kPacks = 4;
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (int i = 0; i < kPacks; ++i) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ends[0]);
      std::string hex;
      try {
        hex = pack::PublicKeyHex(pack::DefaultSigningKey("App").private_der);
      } catch (const std::exception& error) {
        hex = std::string("failed: ") + error.what();
      }
      ssize_t ignored = write(ends[1], hex.data(), hex.size());
      (void)ignored;
      _exit(0);
    }
    close(ends[1]);
    children.push_back(pid);
    pipes.push_back(ends[0]);
  }
  std::set<std::string> keys;
  for (int i = 0; i < kPacks; ++i) {
    std::string hex;
    char block[4096];
    for (ssize_t n; (n = read(pipes[i], block, sizeof block)) > 0;) hex.append(block, n);
    close(pipes[i]);
    int status = 0;
    waitpid(children[i], &status, 0);
    keys.insert(hex);
  }
  ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(keys);
  EXPECT_EQ(*keys.begin(), testsupport::ReadFile(Folder() + "/public.hex"));
  EXPECT_EQ(pack::PublicKeyHex(pack::DefaultSigningKey("App").private_der), *keys.begin());
}

TEST_F(DefaultKey, WhatIsNotTheUsersOwnAndPrivateIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> plant;
    std::string reason;
    bool plants_above = false;  // makes the levels above the key folder itself
  };
  const std::string elsewhere = top_ / "elsewhere";
  const Case cases[] = {
      {"the key folder is a link",
       [&](const std::string& folder) {
         WriteKeyFolder(elsewhere);
         ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
       },
       " is a link to " + elsewhere},
      {"the key is a link",
       [&](const std::string& folder) {
         WriteKeyFolder(elsewhere);
         testsupport::MakeDirs(folder);
         ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
         ASSERT_EQ(symlink((elsewhere + "/private.der").c_str(), (folder + "/private.der").c_str()),
                   0);
       },
       "private.der is a link to " + elsewhere + "/private.der"},
      {"the key folder is open to others",
       [&](const std::string& folder) {
         WriteKeyFolder(folder);
         ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
       },
       " is open to group or others (mode 0755)"},
      {"the key is readable by others",
       [&](const std::string& folder) {
         WriteKeyFolder(folder);
         ASSERT_EQ(chmod((folder + "/private.der").c_str(), 0644), 0);
       },
       "private.der is open to group or others (mode 0644)"},
      {"the key is no key",
       [&](const std::string& folder) {
         testsupport::MakeDirs(folder);
         ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
         testsupport::WriteFile(folder + "/private.der", "not a key");
         ASSERT_EQ(chmod((folder + "/private.der").c_str(), 0600), 0);
       },
       "private.der is no RSA private key"},
      {"a level above the folder is a link",
       [&](const std::string&) {
         testsupport::MakeDirs(elsewhere + "/keys");
         testsupport::MakeDirs(config_);
         ASSERT_EQ(symlink(elsewhere.c_str(), (config_ + "/quillon").c_str()), 0);
       },
       config_ + "/quillon is a link to " + elsewhere, true},
      {"the configuration folder is writable by others",
       [&](const std::string&) {
         testsupport::MakeDirs(config_);
         ASSERT_EQ(chmod(config_.c_str(), 0777), 0);
       },
       config_ + " is writable by group or others (mode 0777)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(top_ / "home");
    testsupport::RemoveTree(elsewhere);
    if (!c.plants_above) testsupport::MakeDirs(config_ + "/quillon/keys");
    c.plant(Folder());
    const testsupport::Tree before = testsupport::SnapshotTree(top_.path());
    EXPECT_THAT(Refusal([] { pack::DefaultSigningKey("App"); }), HasSubstr(c.reason));
    EXPECT_EQ(testsupport::SnapshotTree(top_.path()), before);
  }
}

TEST_F(DefaultKey, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root, as in CI";
  testsupport::MakeDirs(Folder());
  ASSERT_EQ(chmod(Folder().c_str(), 0700), 0);
  ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
  EXPECT_THAT(Refusal([] { pack::DefaultSigningKey("App"); }),
              HasSubstr(Folder() + " belongs to user 65534, not to you (user 0)"));
  EXPECT_FALSE(testsupport::PathExists(Folder() + "/private.der"));
}

TEST(PrivateKeys, AreKnownByTheirBytes) {
  const testsupport::TestKeys& keys = testsupport::SharedTestKeys();
  std::string pkcs8;
  if (!testsupport::OpenSslPath().empty()) {
    TempDir dir;
    testsupport::ProcessResult made = testsupport::RunProcess(
        {testsupport::OpenSslPath(), "genpkey", "-algorithm", "RSA", "-pkeyopt",
         "rsa_keygen_bits:1024", "-outform", "DER", "-out", dir / "k.der"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    pkcs8 = testsupport::ReadFile(dir / "k.der");
  }
  struct Case {
    const char* name;
    std::string bytes;
    bool key;
  };
  const Case cases[] = {
      {"our private.der", DerText(keys.der.private_der), true},
      {"a PKCS #8 key of openssl", pkcs8, !pkcs8.empty()},
      {"an RSA key in PEM",
       "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n", true},
      {"an ssh key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", true},
      {"our public.der", DerText(keys.der.public_der), false},
      {"a public key in PEM", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n",
       false},
      {"DER of something else", std::string("\x30\x03\x02\x01\x05", 5), false},
      {"a text that names private keys", "see PRIVATE KEY----- in the docs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack::IsPrivateKey(c.bytes), c.key);
  }
}

TEST(PrivateKeys, AFolderThatWouldPassOneOnIsRefused) {
  const std::string key = DerText(testsupport::SharedTestKeys().der.private_der);
  struct Case {
    const char* name;
    testsupport::Tree tree;
    std::string given_key;  // relative to the folder; empty: none given
    std::string held;       // what the refusal names, relative to the folder; empty: none
  };
  const Case cases[] = {
      {"a key in the folder", {{"app.jar", "jar"}, {"old.der", key}}, "", "private key old.der"},
      {"a key folder in it",
       {{"App-signing-key/private.der", key}, {"App-signing-key/public.hex", "ab"}},
       "",
       "private key App-signing-key/private.der"},
      {"the given key deep inside",
       {{"a/b/c/k.der", "given"}},
       "a/b/c/k.der",
       "signing key a/b/c/k.der"},
      {"jars and text only", {{"app.jar", "PK"}, {"lib/readme.txt", "text"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::MakeTree(dir.path(), c.tree);
    const std::string given = c.given_key.empty() ? "" : dir / c.given_key;
    const std::string refusal =
        Refusal([&] { pack::CheckHoldsNoPrivateKey("--dest", dir.path(), given); });
    if (c.held.empty()) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    const size_t space = c.held.rfind(' ');
    EXPECT_THAT(refusal, HasSubstr("--dest " + dir.path() + ": holds the " +
                                   c.held.substr(0, space + 1) + dir / c.held.substr(space + 1)));
  }
  EXPECT_EQ(Refusal([] { pack::CheckHoldsNoPrivateKey("--dest", "/nonexistent/dest", ""); }), "");
}

}  // namespace
