#pragma once
// The publisher service paths this backend answers, their body transport, what a well-formed
// request carries, and the default answers.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

enum class BodyTransport { Raw, Form };

struct ServicePath {
  std::string path;         // full path on this server, e.g. "/config/v1"
  std::string requestType;  // the client's request type name, for log lines and read-outs
  BodyTransport transport = BodyTransport::Raw;
  std::vector<std::string> requiredMembers;  // members every well-formed request object carries
};

// Every publisher path, in the client's request type order.
const std::vector<ServicePath>& ServicePaths();
// Null when the path is not a publisher path.
const ServicePath* FindServicePath(std::string_view path);

// The remote-configuration service path (plain JSON, no envelope).
inline constexpr std::string_view kRemoteConfigPath = "/remote-config";
// The ad mediation adapter's fill settings (plain JSON, no envelope).
inline constexpr std::string_view kAdFillsPath = "/ads/fills";
// Cross-promotion video files and tracking pixels live under the cross-promotion prefix.
inline constexpr std::string_view kCrossPromoVideoPrefix = "/crosspromo/video/";
inline constexpr std::string_view kCrossPromoTrackPrefix = "/crosspromo/track/";

// The agent header carries four fields separated by single spaces, none of them empty.
bool AgentHeaderOk(std::string_view value);

struct ShapeCheck {
  std::string problem;  // empty when the body has the shape the path expects
  bool reject = false;  // the problem is bad enough to answer 400
};
// A body that is not a JSON object is always rejected; missing members only when `strict`.
ShapeCheck CheckShape(const ServicePath& service, const nlohmann::json& body, bool strict);

// The answer a path gives when no reply is configured. `request` is the parsed request body
// (null when it did not parse); `baseUrl` is "https://host:port" of this server.
nlohmann::json DefaultReply(const ServicePath& service, const nlohmann::json& request,
                            const std::string& baseUrl);

// The fills served at kAdFillsPath until told otherwise: what the mediation adapter uses when it
// fetches nothing ("interstitial", "rewarded", "banner" with "latency", "fill_rate", "revenue",
// "failures", "expiry", "countdown", "network", "placement"; "seed").
nlohmann::json DefaultAdFills();

// Milliseconds since 1970-01-01 UTC.
long long NowMs();

}  // namespace backend
