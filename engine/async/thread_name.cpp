#include "engine/async/thread_name.h"

#include <pthread.h>

#include <string>

namespace vrenna::async {

void set_current_thread_name(std::string_view name) {
  // The kernel refuses names of 16 bytes or more; cut at a character boundary.
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80) --n;
  std::string cut(name.substr(0, n));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace vrenna::async
