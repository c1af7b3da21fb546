// What several commands read from the command line the same way: the camera a command works on,
// frame sizes and rates.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zulplatform/types.h>

#include "cameras.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zulcam {

// Frames per second as numerator and denominator.
using FrameRate = std::pair<UINT32, UINT32>;

// "WxH" with both sides 1 to 65535.
std::optional<std::pair<UINT32, UINT32>> parseSize(const std::string& text);
// "N" or "N/D", both parts 1 to 1000000, or a decimal such as 29.97 (to a thousandth).
std::optional<FrameRate> parseRate(const std::string& text);

// NAME, -c N or -d PATH on a command that works on one camera, and, for get and set, the words
// that follow the camera (controls, assignments): with -c or -d every word is one of those.
class CameraArguments {
 public:
  // Adds NAME, -c and -d, and when `wordsName` is given the words, with `wordsHelp`; returns
  // the words' option (null without).
  CLI::Option* add(CLI::App& command, const char* wordsName = nullptr,
                   const std::string& wordsHelp = {});
  // After the parse: exactly one camera chosen, else the usage error's text. With -c or -d the
  // first word, which the parse took for the name, goes back to the words.
  std::string check();
  // "WORDS is required" when no word is given, else empty.
  std::string requireWords(const char* wordsName) const;

  const CameraChoice& choice() const { return choice_; }
  const std::vector<std::string>& words() const { return words_; }

 private:
  CameraChoice choice_;
  bool takesWords_ = false;
  std::vector<std::string> words_;
};

}  // namespace zulcam
