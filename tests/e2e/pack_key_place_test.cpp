// The signing key's place, tried by another local user (uid 65534 through setpriv; the tests run
// as root) in a configuration folder that everybody may write in, as /tmp is: what the other
// user plants on the key's way is refused and never signs a bundle; once the key is made,
// the other user can neither swap nor reach it, and later packs keep signing with it. In a
// shared destination, a key the other user leaves there stops the pack instead of shipping.
// ctest-labels: slow
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/archive_fixtures.h"
#include "support/bundle_fixture.h"
#include "support/paths.h"

namespace {

using testing::HasSubstr;
using testsupport::ProcessResult;
using testsupport::TempDir;

constexpr char kSetpriv[] = "/usr/bin/setpriv";

ProcessResult AsOtherUser(const std::string& script) {
  return testsupport::RunProcess(
      {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c", script});
}

class KeyPlace : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a second real user needs root (setpriv), as in CI";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no " << kSetpriv;
    testsupport::MakeTwoJarApp(input_.path());
    ASSERT_EQ(chmod(shared_.path().c_str(), 01777), 0);
    // The other user's own key, where it can take it from.
    testsupport::WriteFile(
        theirs_ / "private.der",
        testsupport::ReadFile(testsupport::Artefacts().key_dir + "/private.der"));
    ASSERT_EQ(chmod(theirs_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((theirs_ / "private.der").c_str(), 0644), 0);
  }

  ProcessResult Pack(const std::string& name, const std::string& dest) {
    testsupport::ProcessOptions options;
    options.env_set = {"XDG_CONFIG_HOME=" + shared_.path()};
    options.timeout_seconds = 300;
    return testsupport::RunPack({"app", "--name", name, "--input", input_.path(), "--main-jar",
                                 "main.jar", "--runtime-image", testsupport::Artefacts().jre_home,
                                 "--dest", dest, "--force", "--quiet"},
                                options);
  }

  std::string TheirPublicHex() const {
    return testsupport::ReadFile(testsupport::Artefacts().key_dir + "/public.hex");
  }

  TempDir shared_{"qshared"};
  TempDir theirs_{"qtheirs"};
  TempDir input_{"qkeyin"};
  TempDir dest_{"qkeyout"};
};

TEST_F(KeyPlace, WhatAnotherUserPlantsOnTheKeysWayIsRefused) {
  struct Case {
    const char* name;
    const char* plant;  // run as the other user; $S is the shared folder, $T theirs, $N the name
    std::string reason;
  };
  const Case cases[] = {
      {"the folders with their key in them",
       "mkdir -p $S/quillon/keys/$N && chmod 700 $S/quillon $S/quillon/keys $S/quillon/keys/$N && "
       "cp $T/private.der $S/quillon/keys/$N/ && chmod 600 $S/quillon/keys/$N/private.der",
       "/quillon is owned by user 65534"},
      {"a link to folders of theirs",
       "mkdir -p /tmp/$N-theirs/keys/$N && cp $T/private.der /tmp/$N-theirs/keys/$N/ && "
       "ln -s /tmp/$N-theirs $S/quillon",
       "/quillon is a link to /tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = testsupport::UniqueAppName("Planted");
    const std::string script =
        std::string("S=") + shared_.path() + " T=" + theirs_.path() + " N=" + name + "; " + c.plant;
    ProcessResult planted = AsOtherUser(script);
    ASSERT_EQ(planted.exit_code, 0) << planted.err;
    ProcessResult r = Pack(name, dest_.path());
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the signing keys' folder: " + shared_.path() + c.reason));
    EXPECT_FALSE(testsupport::PathExists(dest_ / (name + ".app")));
    testsupport::RemoveTree(shared_ / "quillon");
    testsupport::RemoveTree("/tmp/" + name + "-theirs");
  }
}

TEST_F(KeyPlace, AKeyMadeInASharedFolderStaysTheUsersAndKeepsSigning) {
  const std::string name = testsupport::UniqueAppName("Kept");
  ProcessResult first = Pack(name, dest_.path());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string folder = shared_ / ("quillon/keys/" + name);
  const std::string public_hex = testsupport::ReadFile(folder + "/public.hex");
  const testsupport::Tree before = testsupport::SnapshotTree(shared_.path());

  // Every way the other user has at the names: none works in the sticky folder or below it.
  ProcessResult tried = AsOtherUser(
      "S=" + shared_.path() + " K=" + folder + " T=" + theirs_.path() +
      "; for step in 'mv $S/quillon $S/moved' 'rm -rf $S/quillon' 'cp $T/private.der $K/' "
      "'ln -sf $T/private.der $K/private.der' 'cat $K/private.der' 'ls $K'; do "
      "eval \"$step\" >/dev/null 2>&1 && echo \"could: $step\"; done; exit 0");
  EXPECT_EQ(tried.out, "");
  EXPECT_EQ(testsupport::SnapshotTree(shared_.path()), before);

  ProcessResult second = Pack(name, dest_.path());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::string executable =
      testsupport::ReadFile(dest_ / (name + ".app/Contents/MacOS/" + name));
  EXPECT_NE(executable.find(public_hex), std::string::npos) << "signed with the kept key";
  EXPECT_EQ(executable.find(TheirPublicHex()), std::string::npos);
}

TEST_F(KeyPlace, AKeyLeftInASharedDestinationStopsThePack) {
  const std::string name = testsupport::UniqueAppName("SharedDest");
  ASSERT_EQ(chmod(dest_.path().c_str(), 01777), 0);
  ProcessResult planted =
      AsOtherUser("mkdir " + dest_ / (name + "-signing-key") + " && cp " + theirs_ / "private.der" +
                  " " + dest_ / (name + "-signing-key/"));
  ASSERT_EQ(planted.exit_code, 0) << planted.err;
  ProcessResult r = Pack(name, dest_.path());
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--dest " + dest_.path() + ": holds the private key " +
                               dest_ / (name + "-signing-key/private.der")));
  EXPECT_FALSE(testsupport::PathExists(dest_ / (name + ".app")));
}

}  // namespace
