#include "platform/environment.h"

#include <unistd.h>

namespace platform {

char** Environment() {
  return environ;
}

}  // namespace platform
