// A small real application for the packager's end-to-end tests, compiled with the JDK at test
// time: two jars, the main one naming the other in its manifest's Class-Path, and a third jar
// beside them that only the application folder brings onto the class path.
//
//   <dir>/main.jar       Main-Class: quillon.testapp.Main, Class-Path: lib/util.jar
//   <dir>/lib/util.jar   quillon.testapp.util.Greeting
//   <dir>/extra.jar      quillon.testapp.Extra
//
// Main prints one line per fact ("greeting: ...", "extra: ...", "args: a|b", "user.dir: ...",
// "app.dir: ...", "url: ...", "context loader: ok"), then: with the argument --throw it throws
// RuntimeException("boom"), with --exit=N it ends with System.exit(N), otherwise main returns.
#pragma once

#include <string>

namespace testsupport {

constexpr char kTestAppMainClass[] = "quillon.testapp.Main";
constexpr char kTestAppGreeting[] = "greeting: hello from util.jar";

// Writes the application into dir (created). Fails the calling test when javac or jar fails.
void MakeTwoJarApp(const std::string& dir);

// A jar without Main-Class in its manifest, holding the same Main, at <dir>/plain.jar.
void MakePlainJar(const std::string& dir);

}  // namespace testsupport
