#include "jvm/jvm_launch.h"

#include <dlfcn.h>
#include <iconv.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/shared_library.h"
#include "platform/system_log.h"
#include "util/logging.h"
#include "util/path.h"
#include "util/run_failure.h"

namespace {

using CreateJavaVMFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// The JRE bundle stays loaded and referenced for the life of the process: the JVM may run code
// of the library it brought in until the process ends.
std::unique_ptr<platform::Bundle>& LoadedJreBundle() {
  static std::unique_ptr<platform::Bundle> bundle;
  return bundle;
}

// The option strings handed to the JVM stay in memory until the process ends.
std::vector<std::string>& JvmOptionStrings() {
  static std::vector<std::string> strings;
  return strings;
}

CreateJavaVMFunction FindCreateJavaVM(void* library) {
  return reinterpret_cast<CreateJavaVMFunction>(dlsym(library, "JNI_CreateJavaVM"));
}

// Where the one launch of the process stands, for the JVM's hooks, which may run on any of its
// threads.
enum LaunchStage : int { kBeforeLaunch, kCreatingVm, kVmRunning };
std::atomic<int> g_stage{kBeforeLaunch};
std::atomic<JvmExitObserver> g_exit_observer{nullptr};

// What the JVM printed while it was being created (the tail of it): why it refused to start,
// in its own words. Made once and never destroyed; the JVM may print from any of its threads.
constexpr size_t kKeptCreationText = 4096;
std::mutex& CreationTextLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}
std::string& CreationText() {
  static std::string* const text = new std::string();
  return *text;
}

// The JVM writes everything it prints to standard output and error through this: passed on to
// the stream unchanged, and kept while the JVM is being created.
jint JNICALL JvmPrintHook(FILE* stream, const char* format, va_list args) {
  va_list kept;
  va_copy(kept, args);
  const int printed = std::vfprintf(stream, format, args);
  std::fflush(stream);
  if (g_stage.load() == kCreatingVm) {
    char text[1024];
    const int length = std::vsnprintf(text, sizeof text, format, kept);
    if (length > 0) {
      std::lock_guard<std::mutex> hold(CreationTextLock());
      std::string& said = CreationText();
      said.append(text, std::min(static_cast<size_t>(length), sizeof text - 1));
      if (said.size() > kKeptCreationText) said.erase(0, said.size() - kKeptCreationText);
    }
  }
  va_end(kept);
  return printed;
}

// The last line that says something of what the JVM printed while it was being created; empty
// when it said nothing.
std::string JvmCreationWords() {
  std::lock_guard<std::mutex> hold(CreationTextLock());
  const std::string& said = CreationText();
  size_t end = said.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return std::string();
  size_t start = said.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return said.substr(start, end - start + 1);
}

void NoteCreationFailure() {
  const std::string words = JvmCreationWords();
  NoteRunFailure(FailureRemedy::kTryAgain, "The Java runtime refused to start%s%s",
                 words.empty() ? "" : ": ", words.c_str());
}

// The JVM calls this when the Java program ends the process; the JVM's own work for the exit
// (shutdown hooks, the class-data dump) is done by then. Ends the process here, like EndRun: a
// return would let the JVM call exit(), which runs the static destructors under threads that
// still run (the application loop, the splash).
void JNICALL JvmExitHook(jint status) {
  const bool creating = g_stage.load() == kCreatingVm;
  // The log was closed for the program; how it ended belongs in it.
  ReopenLogFile();
  LogMessage("[JNILaunch] The Java program ends the process with status %d\n",
             static_cast<int>(status));
  if (creating) NoteCreationFailure();
  if (JvmExitObserver observer = g_exit_observer.load()) {
    observer(static_cast<int>(status), creating ? JvmEnd::kDuringCreation : JvmEnd::kProgramExit);
  }
  std::fflush(nullptr);
  _exit(static_cast<int>(status));
}

// The JVM calls this before it gives up the process on its own: while it is being created that
// means it refused its options (its own message is on standard output or error just above).
// The JVM goes on to end the process (status 1) or to dump core once this returns.
void JNICALL JvmAbortHook() {
  if (g_stage.load() == kCreatingVm) {
    LogMessage(
        "[JNILaunch] [ERROR] The JVM refused to start with these options and ends the "
        "process\n");
    NoteCreationFailure();
    if (JvmExitObserver observer = g_exit_observer.load()) observer(1, JvmEnd::kDuringCreation);
  } else {
    LogMessage("[JNILaunch] [ERROR] The JVM is aborting the process\n");
  }
  std::fflush(nullptr);
}

// The text of a Java object (its toString), or empty when there is none; clears what the call
// throws.
std::string JavaText(JNIEnv* env, jobject object) {
  if (!object) return std::string();
  jclass object_class = env->FindClass("java/lang/Object");
  jmethodID to_string =
      object_class ? env->GetMethodID(object_class, "toString", "()Ljava/lang/String;") : nullptr;
  jstring text =
      to_string ? static_cast<jstring>(env->CallObjectMethod(object, to_string)) : nullptr;
  std::string result;
  if (text && !env->ExceptionCheck()) {
    if (const char* chars = env->GetStringUTFChars(text, nullptr)) {
      result = chars;
      env->ReleaseStringUTFChars(text, chars);
    }
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  return result;
}

// The throwable's stack trace as printStackTrace writes it; empty when it cannot be had.
std::string StackTraceText(JNIEnv* env, jthrowable thrown) {
  jclass writer_class = env->FindClass("java/io/StringWriter");
  jclass printer_class = env->FindClass("java/io/PrintWriter");
  jclass throwable_class = env->FindClass("java/lang/Throwable");
  if (!writer_class || !printer_class || !throwable_class) {
    env->ExceptionClear();
    return std::string();
  }
  jmethodID new_writer = env->GetMethodID(writer_class, "<init>", "()V");
  jmethodID new_printer = env->GetMethodID(printer_class, "<init>", "(Ljava/io/Writer;)V");
  jmethodID print_trace =
      env->GetMethodID(throwable_class, "printStackTrace", "(Ljava/io/PrintWriter;)V");
  jobject writer = new_writer ? env->NewObject(writer_class, new_writer) : nullptr;
  jobject printer =
      writer && new_printer ? env->NewObject(printer_class, new_printer, writer) : nullptr;
  if (printer && print_trace) env->CallVoidMethod(thrown, print_trace, printer);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return std::string();
  }
  return JavaText(env, writer);
}

// Hands what main threw to the main thread's uncaught-exception handler, as the `java` command
// does when its main thread ends with it; when that cannot be done, the JNI's own description is
// printed instead.
void HandToUncaughtHandler(JNIEnv* env, jthrowable thrown) {
  jclass thread_class = env->FindClass("java/lang/Thread");
  jmethodID current =
      thread_class ? env->GetStaticMethodID(thread_class, "currentThread", "()Ljava/lang/Thread;")
                   : nullptr;
  jmethodID get_handler = thread_class
                              ? env->GetMethodID(thread_class, "getUncaughtExceptionHandler",
                                                 "()Ljava/lang/Thread$UncaughtExceptionHandler;")
                              : nullptr;
  jclass handler_class = env->FindClass("java/lang/Thread$UncaughtExceptionHandler");
  jmethodID uncaught = handler_class
                           ? env->GetMethodID(handler_class, "uncaughtException",
                                              "(Ljava/lang/Thread;Ljava/lang/Throwable;)V")
                           : nullptr;
  jobject thread = current ? env->CallStaticObjectMethod(thread_class, current) : nullptr;
  jobject handler = thread && get_handler ? env->CallObjectMethod(thread, get_handler) : nullptr;
  if (handler && uncaught && !env->ExceptionCheck()) {
    env->CallVoidMethod(handler, uncaught, thread, thrown);
    if (!env->ExceptionCheck()) return;
  }
  // The handler itself threw, or there is none to be had: the exception is not lost.
  env->ExceptionClear();
  env->Throw(thrown);
  env->ExceptionDescribe();
}

// UTF-16 code units of one Unicode code point, U+FFFD for what is none.
void AppendCodePoint(std::u16string* units, uint32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = 0xFFFD;
  }
  if (code_point < 0x10000) {
    units->push_back(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    units->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    units->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

}  // namespace

int JvmExitStatus(JvmOutcome outcome) {
  return outcome == JvmOutcome::kReturned ? 0 : 1;
}

void SetJvmExitObserver(JvmExitObserver observer) {
  g_exit_observer.store(observer);
}

std::u16string JavaStringUnits(const std::string& utf8) {
  std::u16string units;
  // The C library decodes the UTF-8; its wide characters are whole code points (the conversion
  // to WCHAR_T is built in, so no conversion module is loaded for it).
  static_assert(sizeof(wchar_t) == 4, "wide characters hold whole code points");
  iconv_t decoder = iconv_open("WCHAR_T", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1)) {
    // Without a decoder only ASCII can be told for sure.
    for (unsigned char c : utf8) AppendCodePoint(&units, c < 0x80 ? c : 0xFFFD);
    return units;
  }
  std::vector<wchar_t> wide(utf8.size() + 1);
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(wide.data());
    size_t out_left = wide.size() * sizeof(wchar_t);
    const size_t result = iconv(decoder, &in, &in_left, &out, &out_left);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    const size_t decoded = (wide.size() * sizeof(wchar_t) - out_left) / sizeof(wchar_t);
    for (size_t i = 0; i < decoded; ++i) AppendCodePoint(&units, static_cast<uint32_t>(wide[i]));
    if (error == EILSEQ || error == EINVAL) {
      // A byte that begins no character: one replacement for it, then on with the next byte.
      AppendCodePoint(&units, 0xFFFD);
      ++in;
      --in_left;
    } else if (error != 0) {
      break;
    }
  }
  iconv_close(decoder);
  return units;
}

void LoadJreBundle(const std::string& bundle_path) {
  LogMessage("[BundleLoader] Creating jre path URL for path %s\n", bundle_path.c_str());
  std::string url = platform::FileURLDescription(bundle_path, true);
  LogMessage("[BundleLoader] Created NSURL\n");
  platform::SystemLogText(("[BundleLoader] URL is " + url + "\n").c_str());

  std::unique_ptr<platform::Bundle> bundle = platform::Bundle::Create(bundle_path);
  if (!bundle) {
    LogMessage("[BundleLoader] Bundle is null?\n");
  } else {
    LogMessage("[BundleLoader] Created Bundle\n");
    std::string error;
    if (bundle->LoadExecutable(&error)) {
      LogMessage("[BundleLoader] Bundle Loaded OK\n");
    } else {
      LogMessage("[BundleLoader] Could not load JRE bundle!\n");
      platform::SystemLogText(
          ("[BundleLoader] Could not load JRE bundle: " + error + "\n").c_str());
    }
    LoadedJreBundle() = std::move(bundle);
  }
  fflush(stderr);
  fflush(stdout);
}

void* OpenJvmLibrary(const std::string& jre_home, std::string* failure) {
  const std::string suffix = platform::kSharedLibrarySuffix;
  const std::string jli = "libjli" + suffix;
  const std::string jvm = "libjvm" + suffix;
  const std::vector<std::string> candidates = {
      PathJoin(jre_home, {"lib", "jli", jli}),
      PathJoin(jre_home, {"Contents", "Home", "lib", "jli", jli}),
      PathJoin(jre_home, {"Contents", "Home", "jre", "lib", "jli", jli}),
      PathJoin(jre_home, {"lib", "server", jvm}),
      PathJoin(jre_home, {"Contents", "Home", "lib", "server", jvm}),
      PathJoin(jre_home, {"Contents", "Home", "jre", "lib", "server", jvm}),
  };
  std::string why;
  for (const std::string& candidate : candidates) {
    void* library = dlopen(candidate.c_str(), RTLD_LAZY);
    if (!library) {
      // The loader's words for the first library that is there and does not load: that is the
      // JRE's damage, where a missing candidate is only another layout.
      struct stat st;
      const char* error = dlerror();
      if (why.empty() && stat(candidate.c_str(), &st) == 0) why = error ? error : candidate;
      continue;
    }
    if (FindCreateJavaVM(library)) return library;
    // Calling into a library that cannot create a VM would crash; a later candidate may.
    LogMessage("[JNILaunch] %s has no JNI_CreateJavaVM, trying the next library\n",
               candidate.c_str());
    dlclose(library);
  }
  if (failure) *failure = why.empty() ? "none of its libraries is in " + jre_home : why;
  return nullptr;
}

std::string BuildClassPathOption(const std::vector<std::string>& class_path) {
  if (class_path.empty()) return std::string();
  std::string option = "-Djava.class.path=";
  for (size_t i = 0; i < class_path.size(); ++i) {
    if (i > 0) option += ':';
    option += class_path[i];
  }
  if (option.size() > kMaxClassPathOption) {
    LogMessage("[JNILaunch] Class path is longer than %zu bytes and was cut\n",
               kMaxClassPathOption);
    option.resize(kMaxClassPathOption);
  }
  return option;
}

namespace {

// The side call's class, loaded by a class loader of its own from its class path; null (the
// exception still pending) when it cannot be had.
jclass LoadSideClass(JNIEnv* env, const JvmSideCall& call) {
  jclass file_class = env->FindClass("java/io/File");
  jclass uri_class = env->FindClass("java/net/URI");
  jclass url_class = env->FindClass("java/net/URL");
  jclass loader_class = env->FindClass("java/lang/ClassLoader");
  jclass url_loader_class = env->FindClass("java/net/URLClassLoader");
  if (!file_class || !uri_class || !url_class || !loader_class || !url_loader_class) return nullptr;
  jmethodID new_file = env->GetMethodID(file_class, "<init>", "(Ljava/lang/String;)V");
  jmethodID to_uri = env->GetMethodID(file_class, "toURI", "()Ljava/net/URI;");
  jmethodID to_url = env->GetMethodID(uri_class, "toURL", "()Ljava/net/URL;");
  jmethodID new_loader =
      env->GetMethodID(url_loader_class, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  jmethodID load_class =
      env->GetMethodID(loader_class, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  if (!new_file || !to_uri || !to_url || !new_loader || !load_class) return nullptr;
  // The platform class loader (Java 9 and later); the bootstrap loader (null) before that.
  jmethodID platform_loader =
      env->GetStaticMethodID(loader_class, "getPlatformClassLoader", "()Ljava/lang/ClassLoader;");
  env->ExceptionClear();
  jobject parent =
      platform_loader ? env->CallStaticObjectMethod(loader_class, platform_loader) : nullptr;
  jobjectArray urls =
      env->NewObjectArray(static_cast<jsize>(call.class_path.size()), url_class, nullptr);
  for (size_t i = 0; urls && i < call.class_path.size() && !env->ExceptionCheck(); ++i) {
    const std::u16string units = JavaStringUnits(call.class_path[i]);
    jstring path = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                  static_cast<jsize>(units.size()));
    jobject file = path ? env->NewObject(file_class, new_file, path) : nullptr;
    jobject uri = file ? env->CallObjectMethod(file, to_uri) : nullptr;
    jobject url = uri ? env->CallObjectMethod(uri, to_url) : nullptr;
    if (url) env->SetObjectArrayElement(urls, static_cast<jsize>(i), url);
  }
  jobject loader = urls && !env->ExceptionCheck()
                       ? env->NewObject(url_loader_class, new_loader, urls, parent)
                       : nullptr;
  jstring name = loader ? env->NewStringUTF(call.class_name.c_str()) : nullptr;
  jobject loaded = name ? env->CallObjectMethod(loader, load_class, name) : nullptr;
  return env->ExceptionCheck() ? nullptr : static_cast<jclass>(loaded);
}

// Runs the side call; whatever it throws is logged and cleared.
void RunSideCall(JNIEnv* env, const JvmSideCall& call) {
  LogMessage("[JNILauncher] Calling %s.%s beside the program\n", call.class_name.c_str(),
             call.method.c_str());
  jclass clazz = LoadSideClass(env, call);
  jmethodID method =
      clazz ? env->GetStaticMethodID(clazz, call.method.c_str(), "(Ljava/lang/String;)V") : nullptr;
  if (method) {
    const std::u16string units = JavaStringUnits(call.argument);
    jstring argument = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                      static_cast<jsize>(units.size()));
    if (argument) env->CallStaticVoidMethod(clazz, method, argument);
  }
  if (env->ExceptionCheck()) {
    jthrowable why = env->ExceptionOccurred();
    env->ExceptionClear();
    LogMessage("[JNILauncher] %s.%s did not run: %s\n", call.class_name.c_str(),
               call.method.c_str(), JavaText(env, why).c_str());
  }
}

// Loads the JRE's JVM library and finds its creation function; null after the log lines and the
// run's failure note when the library cannot be loaded.
CreateJavaVMFunction LoadJvm(const std::string& jre_home) {
  std::string load_failure;
  void* library = OpenJvmLibrary(jre_home, &load_failure);
  if (!library) {
    LogMessage("[JNILaunch] [ERROR] Unable to load JRE library!\n");
    LogMessage("[JNILaunch] %s\n", load_failure.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "The Java runtime could not be loaded: %s",
                   load_failure.c_str());
    return nullptr;
  }
  return FindCreateJavaVM(library);
}

// The launch call's log lines: every JVM option, class path entry and program argument as given.
void LogLaunchCall(const std::vector<std::string>& jvm_options,
                   const std::vector<std::string>& class_path,
                   const std::vector<std::string>& program_arguments) {
  LogMessage("[JNILaunch] ------- JNI Launch call -------\n");
  for (size_t i = 0; i < jvm_options.size(); ++i) {
    LogMessage("[JNILaunch] JVM Argument %d = %s\n", static_cast<int>(i), jvm_options[i].c_str());
  }
  for (size_t i = 0; i < class_path.size(); ++i) {
    LogMessage("[JNILaunch] CP Argument %d = %s\n", static_cast<int>(i), class_path[i].c_str());
  }
  for (size_t i = 0; i < program_arguments.size(); ++i) {
    LogMessage("[JNILaunch] App Argument %d = %s\n", static_cast<int>(i),
               program_arguments[i].c_str());
  }
}

// The JVM's options: the class path option, the caller's options (at most kMaxJvmOptions in
// all), then the exit, abort and print hooks; each logged. The texts live in JvmOptionStrings,
// which the options point into.
std::vector<JavaVMOption> BuildJvmOptions(const std::vector<std::string>& jvm_options,
                                          const std::vector<std::string>& class_path) {
  std::vector<std::string>& strings = JvmOptionStrings();
  strings.clear();
  std::string class_path_option = BuildClassPathOption(class_path);
  if (!class_path_option.empty()) strings.push_back(class_path_option);
  for (const std::string& option : jvm_options) {
    if (strings.size() == kMaxJvmOptions) {
      LogMessage("[JNILaunch] Too many JVM options, not passing %s\n", option.c_str());
      continue;
    }
    strings.push_back(option);
  }
  // The hooks come last, after the options the caller gave: the option texts keep their
  // indexes in the log.
  static char exit_hook_name[] = "exit";
  static char abort_hook_name[] = "abort";
  static char print_hook_name[] = "vfprintf";
  std::vector<JavaVMOption> options(strings.size() + 3);
  for (size_t i = 0; i < strings.size(); ++i) {
    options[i].optionString = strings[i].data();
    options[i].extraInfo = nullptr;
  }
  options[strings.size()].optionString = exit_hook_name;
  options[strings.size()].extraInfo = reinterpret_cast<void*>(&JvmExitHook);
  options[strings.size() + 1].optionString = abort_hook_name;
  options[strings.size() + 1].extraInfo = reinterpret_cast<void*>(&JvmAbortHook);
  options[strings.size() + 2].optionString = print_hook_name;
  options[strings.size() + 2].extraInfo = reinterpret_cast<void*>(&JvmPrintHook);
  for (size_t i = 0; i < strings.size(); ++i) {
    LogMessage("[JNILaunch] JNI Option %d=%s\n", static_cast<int>(i), strings[i].c_str());
  }
  LogMessage("[JNILaunch] JNI Options %d, %d and %d are the exit, abort and print hooks\n",
             static_cast<int>(strings.size()), static_cast<int>(strings.size() + 1),
             static_cast<int>(strings.size() + 2));
  return options;
}

// Creates the JVM with options; false after the log line and the failure note when it cannot.
[[nodiscard]] bool CreateJvm(CreateJavaVMFunction create_java_vm,
                             std::vector<JavaVMOption>* options, JavaVM** vm, JNIEnv** env) {
  JavaVMInitArgs init_args{};
  init_args.version = JNI_VERSION_1_4;
  init_args.nOptions = static_cast<jint>(options->size());
  init_args.options = options->data();
  init_args.ignoreUnrecognized = JNI_TRUE;
  LogMessage("[JNILaunch] Creating VM...\n");
  g_stage.store(kCreatingVm);
  const jint created = create_java_vm(vm, reinterpret_cast<void**>(env), &init_args);
  g_stage.store(kVmRunning);
  if (created != JNI_OK || !*vm || !*env) {
    LogMessage("[JNILauncher] Create Java VM Failed!\n");
    NoteCreationFailure();
    return false;
  }
  LogMessage("[JNILaunch] Created VM.\n");
  return true;
}

// Finds main_class and its static main(String[]); false after the log lines and the failure
// note (with what Java said) when either is missing.
[[nodiscard]] bool FindMainMethod(JNIEnv* env, const std::string& main_class, jclass* clazz,
                                  jmethodID* main_method) {
  std::string class_name = main_class.substr(0, kMaxMainClassName);
  for (char& c : class_name) {
    if (c == '.') c = '/';
  }
  LogMessage("[JNILauncher] Searching for clazz %s\n", class_name.c_str());
  *clazz = env->FindClass(class_name.c_str());
  if (!*clazz) {
    LogMessage("[JNILauncher] Searching for clazz failed!\n");
    jthrowable why = env->ExceptionOccurred();
    env->ExceptionClear();
    const std::string text = JavaText(env, why);
    if (!text.empty()) LogMessage("[JNILauncher] %s\n", text.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "Its main class %s could not be loaded%s%s",
                   main_class.c_str(), text.empty() ? "" : ": ", text.c_str());
    return false;
  }

  LogMessage("[JNILauncher] Searching for main method %s\n", class_name.c_str());
  *main_method = env->GetStaticMethodID(*clazz, "main", "([Ljava/lang/String;)V");
  if (!*main_method) {
    // The pending error names what is missing (or what its static initialiser threw).
    jthrowable why = env->ExceptionOccurred();
    env->ExceptionClear();
    const std::string text = JavaText(env, why);
    if (!text.empty()) LogMessage("[JNILauncher] %s\n", text.c_str());
    LogMessage("[JNILauncher] No static main(String[]) method in %s, not running it\n",
               class_name.c_str());
    NoteRunFailure(FailureRemedy::kReinstall, "Its main class %s cannot be started%s%s",
                   main_class.c_str(), text.empty() ? "" : ": ", text.c_str());
    return false;
  }
  return true;
}

// main's String[] of the program arguments, each logged; null after a log line when it cannot
// be made.
jobjectArray MakeArgumentArray(JNIEnv* env, const std::vector<std::string>& program_arguments) {
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray arguments =
      string_class
          ? env->NewObjectArray(static_cast<jsize>(program_arguments.size()), string_class, nullptr)
          : nullptr;
  if (!arguments) {
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    LogMessage("[JNILauncher] Could not create the argument array\n");
    return nullptr;
  }
  for (size_t i = 0; i < program_arguments.size(); ++i) {
    LogMessage("[JNILauncher] Set argument %d to %s\n", static_cast<int>(i),
               program_arguments[i].c_str());
    const std::u16string units = JavaStringUnits(program_arguments[i]);
    jstring argument = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                      static_cast<jsize>(units.size()));
    if (!argument) {
      if (env->ExceptionCheck()) env->ExceptionDescribe();
      LogMessage("[JNILauncher] Could not create argument %d\n", static_cast<int>(i));
      return nullptr;
    }
    env->SetObjectArrayElement(arguments, static_cast<jsize>(i), argument);
    env->DeleteLocalRef(argument);
  }
  return arguments;
}

// Runs main (after the side call, when there is one) with the log file closed and the console
// given back; whether main ended with an exception, which is logged with its trace, noted as the
// run's failure and handed to the thread's handler.
bool RunMain(JNIEnv* env, jclass clazz, jmethodID main_method, jobjectArray arguments,
             const JvmSideCall* side_call) {
  // Local references of the side call go with its frame; main's class and arguments stay.
  if (side_call && env->PushLocalFrame(64) == 0) {
    RunSideCall(env, *side_call);
    env->PopLocalFrame(nullptr);
  }
  LogMessage("[JNILauncher] About to execute static void method.\n");
  CloseLogFile();
  ReturnConsole();
  env->CallStaticVoidMethod(clazz, main_method, arguments);

  ReopenLogFile();
  LogMessage("[JNILauncher] Run complete.\n");
  // As the java command does: the exception goes to the thread's handler, the JVM still waits
  // for the other threads, and the run counts as failed. The log keeps its trace.
  jthrowable thrown = env->ExceptionOccurred();
  const bool threw = thrown != nullptr;
  if (threw) {
    env->ExceptionClear();
    const std::string trace = StackTraceText(env, thrown);
    LogMessage("[JNILauncher] main ended with an exception\n");
    if (!trace.empty()) LogMessage("%s%s", trace.c_str(), trace.back() == '\n' ? "" : "\n");
    const std::string text = JavaText(env, thrown);
    NoteRunFailure(FailureRemedy::kTryAgain, "It stopped because of an error: %s",
                   text.empty() ? "an exception" : text.c_str());
    HandToUncaughtHandler(env, thrown);
  }
  return threw;
}

}  // namespace

JvmOutcome LaunchJvmInProcess(const std::string& main_class, const std::string& jre_home,
                              const std::vector<std::string>& jvm_options,
                              const std::vector<std::string>& class_path,
                              const std::vector<std::string>& program_arguments,
                              const JvmSideCall* side_call) {
  LogMessage("[JNILaunch] [pid=%d] [mainThread=%d]\n", static_cast<int>(getpid()),
             platform::IsMainThread() ? 1 : 0);
  CreateJavaVMFunction create_java_vm = LoadJvm(jre_home);
  if (!create_java_vm) return JvmOutcome::kNotStarted;
  LogLaunchCall(jvm_options, class_path, program_arguments);
  std::vector<JavaVMOption> options = BuildJvmOptions(jvm_options, class_path);
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (!CreateJvm(create_java_vm, &options, &vm, &env)) return JvmOutcome::kNotStarted;
  jclass clazz = nullptr;
  jmethodID main_method = nullptr;
  if (!FindMainMethod(env, main_class, &clazz, &main_method)) return JvmOutcome::kNotStarted;
  jobjectArray arguments = MakeArgumentArray(env, program_arguments);
  if (!arguments) return JvmOutcome::kNotStarted;
  const bool threw = RunMain(env, clazz, main_method, arguments, side_call);
  LogMessage("[JNILauncher] Destroying runtime.\n");
  vm->DestroyJavaVM();
  LogMessage("[JNILauncher] Done!\n");
  return threw ? JvmOutcome::kThrew : JvmOutcome::kReturned;
}
