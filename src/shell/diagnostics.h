// Diagnostic switches of the wrapper: each runs one subsystem on its own and ends the run. They
// are chosen by the first argument after the program path and need a second one (which some of
// them use); the table order decides between names that begin alike.
//
//   --lumenspire-extracttest    archive self-test: test.p2.l2 of the working folder through an
//                               unpack pipeline into /tmp/test, verified with the built-in key
//   --lumenspire-downloadtest2  downloads the archive at the URL and extracts it into a new
//                               private folder /tmp/quillon-downloadtest-XXXXXX, named in its
//                               output
//   --lumenspire-downloadtest   downloads the URL into deleteme.tmp of the working folder
//   --lumenspire-jnilaunchtest  does nothing
//
// The splash diagnostic ("-TESTSPLASH") runs on the runner thread instead, because every splash
// call waits for the main thread's loop.
//
// Output goes straight to standard output (and the pipeline's own log lines). Main thread, before
// the application object exists; the splash diagnostic on the runner thread.
#pragma once

#include <cstdint>

// The public key that the archive self-test verifies test.p2.l2 with: the hex text of a DER RSA
// public key (SubjectPublicKeyInfo). Its private half is tests/fixtures/selftest-key/private.der,
// so that a test archive can be signed for it:
//   quillon-pack archive --dir TREE --key tests/fixtures/selftest-key/private.der --out test.p2.l2
extern const char kSelfTestPublicKeyHex[];

// Bytes that the self-test moves from test.p2.l2 into its pipeline at most.
constexpr int64_t kSelfTestCopyBytes = 63586021;
constexpr char kSelfTestArchive[] = "test.p2.l2";
constexpr char kSelfTestTarget[] = "/tmp/test";

// When argv names a diagnostic switch (argc of at least 3), runs it and returns true with its
// result in *result; false otherwise.
[[nodiscard]] bool RunDiagnosticSwitch(int argc, char** argv, int* result);

// The self-test on its own; returns 0, or 1 when the archive failed its check (the target then
// emptied) or could not be written.
[[nodiscard]] int ArchiveSelfTest();

// The splash sequence: show, stripes, hide three times, clean up, show again (nothing may show
// after the clean-up), the bar from 0 to 100. Returns at its end; the runner thread then ends the
// run with exit code 1. Runner thread.
void SplashDiagnostic();
