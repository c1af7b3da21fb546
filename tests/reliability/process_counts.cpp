// Counts read from /proc/self.
#include "reliability/process_counts.h"

#include <fstream>
#include <thread>

#include <dirent.h>

#include <zulplatform/platform.h>

namespace zul::test {
namespace {

int entriesOf(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the descriptor opendir itself holds
}

// Mappings of files and devices: a stream's buffers, a loaded library. Anonymous mappings are the
// allocators' and the thread stacks', which grow and shrink by their own rules.
int fileMappings() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) {
    // address perms offset dev inode path
    size_t field = 0, i = 0;
    for (; i < line.size() && field < 5; ++field) {
      while (i < line.size() && line[i] != ' ') ++i;
      while (i < line.size() && line[i] == ' ') ++i;
    }
    if (i < line.size() && line[i] == '/') ++n;
  }
  return n;
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace

ProcessCounts ProcessCounts::now() {
  ProcessCounts c;
  c.liveObjects = PlatformLiveObjects();
  c.fds = entriesOf("/proc/self/fd");
  c.mappings = fileMappings();
  c.threads = threadCount();
  return c;
}

ProcessCounts ProcessCounts::settled(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ProcessCounts last = now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ProcessCounts next = now();
    const bool same = next.liveObjects == last.liveObjects && next.fds == last.fds &&
                      next.mappings == last.mappings && next.threads == last.threads;
    last = next;
    if (same || std::chrono::steady_clock::now() >= deadline) return last;
  }
}

std::ostream& operator<<(std::ostream& os, const ProcessCounts& c) {
  return os << "live objects " << c.liveObjects << ", fds " << c.fds << ", file mappings "
            << c.mappings << ", threads " << c.threads;
}

unsigned long settledLiveObjects(unsigned long expected, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (PlatformLiveObjects() != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return PlatformLiveObjects();
}

}  // namespace zul::test
