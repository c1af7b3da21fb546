// The command line's shared pieces: camera choice, sizes and rates.
#include "command_line.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include <CLI/CLI.hpp>

#include "text.h"

namespace zulcam {

std::optional<std::pair<UINT32, UINT32>> parseSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  auto w = parseLong(text.substr(0, x));
  auto h = parseLong(text.substr(x + 1));
  if (!w || !h || *w < 1 || *h < 1 || *w > 65535 || *h > 65535) return std::nullopt;
  return std::pair<UINT32, UINT32>(static_cast<UINT32>(*w), static_cast<UINT32>(*h));
}

std::optional<FrameRate> parseRate(const std::string& text) {
  if (text.find('.') != std::string::npos) {
    char* end = nullptr;
    const double fps = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(fps >= 0.001 && fps <= 1000000.0))
      return std::nullopt;
    const auto thousandths = static_cast<UINT32>(std::lround(fps * 1000.0));
    const UINT32 divisor = std::gcd(thousandths, 1000u);
    return FrameRate(thousandths / divisor, 1000u / divisor);
  }
  const size_t slash = text.find('/');
  auto n = parseLong(text.substr(0, slash));
  auto d = slash == std::string::npos ? std::optional<LONG>(1) : parseLong(text.substr(slash + 1));
  if (!n || !d || *n < 1 || *d < 1 || *n > 1000000 || *d > 1000000) return std::nullopt;
  return FrameRate(static_cast<UINT32>(*n), static_cast<UINT32>(*d));
}

CLI::Option* CameraArguments::add(CLI::App& command, const char* wordsName,
                                  const std::string& wordsHelp) {
  command.add_option("NAME", choice_.name,
                     "The camera's friendly name (letter case does not matter)");
  command
      .add_option("-c,--camera", choice_.number,
                  "The camera by its number in `zulcam list` (from 1)")
      ->check(CLI::Range(1u, 1000000u))
      ->type_name("N");
  command
      .add_option("-d,--device", choice_.path,
                  "The camera by its device path or symbolic link (a V4L2 node such as "
                  "/dev/video0 also matches)")
      ->type_name("PATH");
  // Not required here: with -c or -d a single word lands in NAME until check() moves it.
  takesWords_ = wordsName != nullptr;
  return takesWords_ ? command.add_option(wordsName, words_, wordsHelp) : nullptr;
}

std::string CameraArguments::check() {
  if (takesWords_ && !choice_.name.empty() && (choice_.number || !choice_.path.empty())) {
    words_.insert(words_.begin(), choice_.name);
    choice_.name.clear();
  }
  const int given = !choice_.name.empty() + (choice_.number != 0) + !choice_.path.empty();
  if (given == 1) return {};
  return given == 0 ? "name a camera: NAME, -c N or -d PATH"
                    : "name one camera: NAME, -c N or -d PATH, not several";
}

std::string CameraArguments::requireWords(const char* wordsName) const {
  return words_.empty() ? std::string(wordsName) + " is required" : std::string();
}

}  // namespace zulcam
