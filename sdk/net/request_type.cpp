/*
 * Turns a request type into what a call needs: a printable name, a path, a timeout, a body
 * transport and a full URL. GetURL is where the pieces meet: it takes the suffix from RequestPath,
 * picks the matching base through one of the HttpPaths getters and joins the two. The getters go
 * to Settings on each call and nothing is cached here, so a changed base URL shows in the next URL
 * built. A null path means the type has no URL, while an empty path is valid and means the base is
 * used alone.
 */
#include "sdk/net/request_type.h"

#include "sdk/core/settings.h"

namespace rix {

std::string RequestTypeName(RequestType type) {
  switch (type) {
    case RequestType::GDPRGetConsent:
      return "GDPRGetConsent";
    case RequestType::GDPRSetConsent:
      return "GDPRSetConsent";
    case RequestType::GetGameConfig:
      return "GetGameConfig";
    case RequestType::Analytics:
      return "Analytics";
    case RequestType::IdentityGeoLocation:
      return "IdentityGeoLocation";
    case RequestType::CrossPromo:
      return "CrossPromo";
    case RequestType::Stepback:
      return "Stepback";
    case RequestType::LtvRange:
      return "LtvRange";
    case RequestType::D0Range:
      return "D0Range";
    case RequestType::ConversionValueConsume:
      return "ConversionValueConsume";
    case RequestType::Ga:
      return "Ga";
  }
  // Reached only by a number cast to the enum without an enumerator, so 42 gives "42". With no
  // default above, compilers that check enum switches can point out a newly added type.
  return std::to_string(static_cast<int32_t>(type));
}

const char* HttpMethodName(HttpMethod method) {
  return method == HttpMethod::Get ? "Get" : "Post";
}

const char* RequestPath(RequestType type) {
  switch (type) {
    case RequestType::GDPRGetConsent:
      return "/c";
    case RequestType::GDPRSetConsent:
      return "/s";
    case RequestType::GetGameConfig:
      return "/v1";
    case RequestType::Analytics:
      return "/v3";
    case RequestType::IdentityGeoLocation:
    case RequestType::CrossPromo:
      // Empty, not null: GetURL goes on and returns the configured base unchanged, including a
      // trailing slash if it has one.
      return "";
    case RequestType::Stepback:
      return "/s/v3";
    case RequestType::LtvRange:
      return "/v1/p";
    case RequestType::D0Range:
      return "/v1/d";
    case RequestType::Ga:
      return "/v1";
    case RequestType::ConversionValueConsume:
      // Null makes GetURL return an empty string before it looks at the settings.
      return nullptr;
  }
  return nullptr;
}

int RequestTimeout(RequestType type) {
  switch (type) {
    case RequestType::GDPRGetConsent:
    case RequestType::GetGameConfig:
    case RequestType::IdentityGeoLocation:
    case RequestType::Stepback:
    case RequestType::Ga:
      return 5;
    // Also takes GDPRSetConsent, Analytics, CrossPromo, LtvRange, D0Range and
    // ConversionValueConsume. A new type lands here silently unless it is listed above.
    default:
      return 60;
  }
}

BodyTransport RequestTransport(RequestType type) {
  switch (type) {
    case RequestType::GDPRGetConsent:
    case RequestType::GDPRSetConsent:
    case RequestType::IdentityGeoLocation:
    case RequestType::CrossPromo:
      return BodyTransport::Form;
    default:
      return BodyTransport::Raw;
  }
}

std::string HttpPaths::GDPRGetConsent() {
  return Settings::Instance().HttpPaths.GDPRGetConsent;
}
std::string HttpPaths::GDPRSetConsent() {
  return Settings::Instance().HttpPaths.GDPRSetConsent;
}
std::string HttpPaths::GameConfig() {
  return Settings::Instance().HttpPaths.GameConfig;
}
std::string HttpPaths::Analytics() {
  return Settings::Instance().HttpPaths.Analytics;
}
std::string HttpPaths::GeoLocation() {
  return Settings::Instance().HttpPaths.GeoLocation;
}
std::string HttpPaths::CrossPromo() {
  return Settings::Instance().HttpPaths.CrossPromo;
}
std::string HttpPaths::Stepback() {
  return Settings::Instance().HttpPaths.Stepback;
}
std::string HttpPaths::LtvRange() {
  return Settings::Instance().HttpPaths.LtvRange;
}
std::string HttpPaths::D0Range() {
  return Settings::Instance().HttpPaths.D0Range;
}
std::string HttpPaths::InitGA() {
  return Settings::Instance().HttpPaths.InitGA;
}

std::string HttpPaths::GetURL(RequestType type, bool /*debugMode*/, bool /*developmentMode*/) {
  const char* path = RequestPath(type);
  if (!path) return {};
  std::string base;
  switch (type) {
    case RequestType::GDPRGetConsent:
      base = GDPRGetConsent();
      break;
    case RequestType::GDPRSetConsent:
      base = GDPRSetConsent();
      break;
    case RequestType::GetGameConfig:
      base = GameConfig();
      break;
    case RequestType::Analytics:
      base = Analytics();
      break;
    case RequestType::IdentityGeoLocation:
      base = GeoLocation();
      break;
    case RequestType::CrossPromo:
      base = CrossPromo();
      break;
    case RequestType::Stepback:
      base = Stepback();
      break;
    case RequestType::LtvRange:
      base = LtvRange();
      break;
    case RequestType::D0Range:
      base = D0Range();
      break;
    case RequestType::Ga:
      base = InitGA();
      break;
    case RequestType::ConversionValueConsume:
      return {};
  }
  // Without this check an unset Analytics base would yield the bare path "/v3", which is not empty
  // and so would pass a caller's test for a missing URL.
  if (base.empty()) return {};
  // A trailing slash on the base would double the path's.
  while (!base.empty() && base.back() == '/' && *path == '/') base.pop_back();
  return base + path;
}

}  // namespace rix
