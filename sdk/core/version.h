#pragma once

namespace rix {

struct Version {
  // Sent as "sdk_version" with every SDK request.
  static constexpr const char* Number = "3.0.1";
};

}  // namespace rix
