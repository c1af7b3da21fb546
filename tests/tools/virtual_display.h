// An X server of a test's own (Xvfb) and the pixels of its screen: the X headers stay in
// virtual_display.cpp, since their macros (None, Status, Bool) clash with GoogleTest's names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zul::test {

class VirtualDisplay {
 public:
  // Starts Xvfb on a display number no other server uses; name() is empty when none could be.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":123"
  // The screen's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
  std::vector<std::vector<unsigned long>> screenshot() const;

 private:
  struct Connection;
  pid_t pid_ = -1;
  std::unique_ptr<Connection> connection_;
  std::string name_;
};

}  // namespace zul::test
