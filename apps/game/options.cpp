#include "apps/game/options.h"

#include <charconv>
#include <cstdlib>

namespace app {
namespace {
bool ToDouble(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0';
}
bool ToLong(const std::string& s, long& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
}  // namespace

const char* Usage() {
  return "usage: game [--data-dir DIR] [--settings FILE] [--headless] [--frames N | --seconds S]\n"
         "            [--fixed-dt SEC] [--input FILE] [--screenshot T:FILE]... [--log-level "
         "LEVEL]\n"
         "            [--window WxH] [--scene NAME] [--assets-dir DIR]\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--data-dir") {
      if (!value(o.dataDir)) return std::nullopt;
    } else if (a == "--settings") {
      if (!value(o.settingsFile)) return std::nullopt;
    } else if (a == "--input") {
      if (!value(o.inputFile)) return std::nullopt;
    } else if (a == "--log-level") {
      if (!value(o.logLevel)) return std::nullopt;
    } else if (a == "--assets-dir") {
      if (!value(o.assetsDir)) return std::nullopt;
    } else if (a == "--scene") {
      if (!value(o.scene)) return std::nullopt;
    } else if (a == "--frames") {
      long n;
      if (!value(v)) return std::nullopt;
      if (!ToLong(v, n) || n < 0) {
        error = "--frames needs a non-negative whole number, got '" + v + "'";
        return std::nullopt;
      }
      o.frames = n;
    } else if (a == "--seconds") {
      double s;
      if (!value(v)) return std::nullopt;
      if (!ToDouble(v, s) || s < 0) {
        error = "--seconds needs a non-negative number, got '" + v + "'";
        return std::nullopt;
      }
      o.seconds = s;
    } else if (a == "--fixed-dt") {
      double s;
      if (!value(v)) return std::nullopt;
      if (!ToDouble(v, s) || s <= 0 || s > 1) {
        error = "--fixed-dt needs a frame time in seconds (0 < SEC <= 1), got '" + v + "'";
        return std::nullopt;
      }
      o.fixedDt = s;
    } else if (a == "--screenshot") {
      if (!value(v)) return std::nullopt;
      auto colon = v.find(':');
      double t;
      if (colon == std::string::npos || colon + 1 >= v.size() || !ToDouble(v.substr(0, colon), t) ||
          t < 0) {
        error = "--screenshot needs T:FILE, got '" + v + "'";
        return std::nullopt;
      }
      o.screenshots.push_back({t, v.substr(colon + 1)});
    } else if (a == "--window") {
      if (!value(v)) return std::nullopt;
      auto x = v.find('x');
      long w, h;
      if (x == std::string::npos || !ToLong(v.substr(0, x), w) || !ToLong(v.substr(x + 1), h) ||
          w < 64 || h < 64 || w > 8192 || h > 8192) {
        error = "--window needs WxH, got '" + v + "'";
        return std::nullopt;
      }
      o.windowWidth = static_cast<int>(w);
      o.windowHeight = static_cast<int>(h);
    } else {
      error = "unknown argument '" + a + "'";
      return std::nullopt;
    }
  }
  if (o.frames && o.seconds) {
    error = "--frames and --seconds exclude each other";
    return std::nullopt;
  }
  return o;
}

}  // namespace app
