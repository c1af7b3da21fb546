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

int linesOf(const char* path) {
  std::ifstream file(path);
  int n = 0;
  for (std::string line; std::getline(file, line);) ++n;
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
  c.mappings = linesOf("/proc/self/maps");
  c.threads = threadCount();
  return c;
}

std::ostream& operator<<(std::ostream& os, const ProcessCounts& c) {
  return os << "live objects " << c.liveObjects << ", fds " << c.fds << ", mappings " << c.mappings
            << ", threads " << c.threads;
}

unsigned long settledLiveObjects(unsigned long expected, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (PlatformLiveObjects() != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return PlatformLiveObjects();
}

}  // namespace zul::test
