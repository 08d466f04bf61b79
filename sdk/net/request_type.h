#pragma once
// The publisher's endpoints: which service each request type goes to, the path appended to the
// service's base URL (a setting), the body transport and the timeout.
#include <cstdint>
#include <string>

namespace rix {

enum class RequestType : int32_t {
  GDPRGetConsent = 0,
  GDPRSetConsent = 1,
  GetGameConfig = 2,
  Analytics = 3,
  IdentityGeoLocation = 4,
  CrossPromo = 5,
  Stepback = 6,
  LtvRange = 7,
  D0Range = 8,
  ConversionValueConsume = 9,
  Ga = 10,
};

enum class HttpMethod : int32_t { Get = 0, Post = 1 };

enum class BodyTransport { Raw, Form };

// "GetGameConfig"; the decimal value for a value outside the enumeration.
std::string RequestTypeName(RequestType type);
// "Get" / "Post".
const char* HttpMethodName(HttpMethod method);

// The path after the base URL ("" for the host root), or nullptr when the type has no URL.
const char* RequestPath(RequestType type);
// Whole seconds; 60 for any type outside the table.
int RequestTimeout(RequestType type);
// Form for the consent, identity and cross-promotion services; raw for the rest.
BodyTransport RequestTransport(RequestType type);

// Base URLs of the services, read from the settings in force.
struct HttpPaths {
  static std::string GDPRGetConsent();
  static std::string GDPRSetConsent();
  static std::string GameConfig();
  static std::string Analytics();
  static std::string GeoLocation();
  static std::string CrossPromo();
  static std::string Stepback();
  static std::string LtvRange();
  static std::string D0Range();
  static std::string InitGA();

  // Base URL + path of the type; "" when the type has no URL or its base URL is not set. Both
  // flags are accepted and ignored: the same hosts serve every mode.
  static std::string GetURL(RequestType type, bool debugMode = false, bool developmentMode = false);
};

}  // namespace rix
