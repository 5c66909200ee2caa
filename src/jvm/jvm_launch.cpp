#include "jvm/jvm_launch.h"

#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/shared_library.h"
#include "platform/system_log.h"
#include "util/logging.h"
#include "util/path.h"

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

}  // namespace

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

void* OpenJvmLibrary(const std::string& jre_home) {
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
  for (const std::string& candidate : candidates) {
    void* library = dlopen(candidate.c_str(), RTLD_LAZY);
    if (!library) continue;
    if (FindCreateJavaVM(library)) return library;
    // Calling into a library that cannot create a VM would crash; a later candidate may.
    LogMessage("[JNILaunch] %s has no JNI_CreateJavaVM, trying the next library\n",
               candidate.c_str());
    dlclose(library);
  }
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

int LaunchJvmInProcess(const std::string& main_class, const std::string& jre_home,
                       const std::vector<std::string>& jvm_options,
                       const std::vector<std::string>& class_path,
                       const std::vector<std::string>& program_arguments) {
  LogMessage("[JNILaunch] [pid=%d] [mainThread=%d]\n", static_cast<int>(getpid()),
             platform::IsMainThread() ? 1 : 0);

  void* library = OpenJvmLibrary(jre_home);
  if (!library) {
    LogMessage("[JNILaunch] [ERROR] Unable to load JRE library!\n");
    return 1;
  }
  CreateJavaVMFunction create_java_vm = FindCreateJavaVM(library);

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
  std::vector<JavaVMOption> options(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) {
    options[i].optionString = strings[i].data();
    options[i].extraInfo = nullptr;
  }
  JavaVMInitArgs init_args{};
  init_args.version = JNI_VERSION_1_4;
  init_args.nOptions = static_cast<jint>(options.size());
  init_args.options = options.empty() ? nullptr : options.data();
  init_args.ignoreUnrecognized = JNI_TRUE;
  for (size_t i = 0; i < strings.size(); ++i) {
    LogMessage("[JNILaunch] JNI Option %d=%s\n", static_cast<int>(i), strings[i].c_str());
  }

  LogMessage("[JNILaunch] Creating VM...\n");
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (create_java_vm(&vm, reinterpret_cast<void**>(&env), &init_args) != JNI_OK || !vm || !env) {
    LogMessage("[JNILauncher] Create Java VM Failed!\n");
    return 1;
  }
  LogMessage("[JNILaunch] Created VM.\n");

  std::string class_name = main_class.substr(0, kMaxMainClassName);
  for (char& c : class_name) {
    if (c == '.') c = '/';
  }
  LogMessage("[JNILauncher] Searching for clazz %s\n", class_name.c_str());
  jclass clazz = env->FindClass(class_name.c_str());
  if (!clazz) {
    LogMessage("[JNILauncher] Searching for clazz failed!\n");
    return 1;
  }

  LogMessage("[JNILauncher] Searching for main method %s\n", class_name.c_str());
  jmethodID main_method = env->GetStaticMethodID(clazz, "main", "([Ljava/lang/String;)V");
  if (!main_method) {
    // The pending NoSuchMethodError names what is missing; say so before giving up.
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    LogMessage("[JNILauncher] No static main(String[]) method in %s, not running it\n",
               class_name.c_str());
    return 1;
  }

  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray arguments =
      string_class
          ? env->NewObjectArray(static_cast<jsize>(program_arguments.size()), string_class, nullptr)
          : nullptr;
  if (!arguments) {
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    LogMessage("[JNILauncher] Could not create the argument array\n");
    return 1;
  }
  for (size_t i = 0; i < program_arguments.size(); ++i) {
    LogMessage("[JNILauncher] Set argument %d to %s\n", static_cast<int>(i),
               program_arguments[i].c_str());
    jstring argument = env->NewStringUTF(program_arguments[i].c_str());
    if (!argument) {
      if (env->ExceptionCheck()) env->ExceptionDescribe();
      LogMessage("[JNILauncher] Could not create argument %d\n", static_cast<int>(i));
      return 1;
    }
    env->SetObjectArrayElement(arguments, static_cast<jsize>(i), argument);
    env->DeleteLocalRef(argument);
  }

  LogMessage("[JNILauncher] About to execute static void method.\n");
  CloseLogFile();
  env->CallStaticVoidMethod(clazz, main_method, arguments);

  LogMessage("[JNILauncher] Run complete.\n");
  if (env->ExceptionOccurred()) env->ExceptionDescribe();
  LogMessage("[JNILauncher] Destroying runtime.\n");
  vm->DestroyJavaVM();
  LogMessage("[JNILauncher] Done!\n");
  return 0;
}
