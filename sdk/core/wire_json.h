#pragma once
// The one serialisation path of the SDK's wire and stored records. A publisher's server and the
// native side read members in the order a record declares them, so every record writes itself
// into an insertion-ordered JSON object (to_json(WireJson&, const T&)) and is turned into text
// here. Readers stay on nlohmann::json: member order does not matter when reading.
#include <nlohmann/json.hpp>
#include <string>

namespace rix {

using WireJson = nlohmann::ordered_json;

// Compact JSON text of `record`, members in the order its to_json writes them. Throws what the
// conversion throws (invalid UTF-8 in a text, for one).
template <class T>
std::string ToWireText(const T& record) {
  return WireJson(record).dump();
}

}  // namespace rix
