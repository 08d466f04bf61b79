// The endpoint table: path, body transport and timeout of every request type, and the URLs built
// from the settings' base URLs.
#include "sdk/net/request_type.h"

#include <gtest/gtest.h>

#include "sdk/core/settings.h"

namespace {

using rix::BodyTransport;
using rix::HttpPaths;
using rix::RequestType;

// Each row of expectations is checked against the name, URL, transport and timeout lookups by the
// first test; the second covers a base URL that is empty. URLs are built from shared settings, so
// both tests install their own with Settings::Set before asking for one, and neither restores the
// previous settings.
struct Row {
  RequestType type;
  const char* name;
  const char* url;  // with the bases below; "" = no URL
  BodyTransport transport;
  int timeout;
};

// All bases differ, so a type that reads another type's base yields a wrong URL. Pairs on one host
// differ in path: /a and /b, /p and /d.
rix::Settings Bases() {
  rix::Settings s;
  auto& p = s.HttpPaths;
  p.GDPRGetConsent = "https://consent.example/a";
  p.GDPRSetConsent = "https://consent.example/b";
  p.GameConfig = "https://config.example";
  p.Analytics = "https://analytics.example";
  p.GeoLocation = "https://geo.example/root";
  p.CrossPromo = "https://promo.example";
  p.Stepback = "https://stepback.example";
  p.LtvRange = "https://ltv.example/p";
  p.D0Range = "https://ltv.example/d";
  // Keep the trailing slash: the Ga row depends on it to check the joining.
  p.InitGA = "https://ga.example/";
  return s;
}

TEST(RequestTypeTest, EveryTypeHasItsPathTransportAndTimeout) {
  rix::Settings::Set(Bases());
  // IdentityGeoLocation and CrossPromo expect their base unchanged, with no path added. The two
  // cast values expect the fallbacks: the number as name, no URL, Raw and 60.
  const Row rows[] = {
      {RequestType::GDPRGetConsent, "GDPRGetConsent", "https://consent.example/a/c",
       BodyTransport::Form, 5},
      {RequestType::GDPRSetConsent, "GDPRSetConsent", "https://consent.example/b/s",
       BodyTransport::Form, 60},
      {RequestType::GetGameConfig, "GetGameConfig", "https://config.example/v1", BodyTransport::Raw,
       5},
      {RequestType::Analytics, "Analytics", "https://analytics.example/v3", BodyTransport::Raw, 60},
      {RequestType::IdentityGeoLocation, "IdentityGeoLocation", "https://geo.example/root",
       BodyTransport::Form, 5},
      {RequestType::CrossPromo, "CrossPromo", "https://promo.example", BodyTransport::Form, 60},
      {RequestType::Stepback, "Stepback", "https://stepback.example/s/v3", BodyTransport::Raw, 5},
      {RequestType::LtvRange, "LtvRange", "https://ltv.example/p/v1/p", BodyTransport::Raw, 60},
      {RequestType::D0Range, "D0Range", "https://ltv.example/d/v1/d", BodyTransport::Raw, 60},
      {RequestType::ConversionValueConsume, "ConversionValueConsume", "", BodyTransport::Raw, 60},
      // A trailing slash on the base does not double the path's.
      {RequestType::Ga, "Ga", "https://ga.example/v1", BodyTransport::Raw, 5},
      {static_cast<RequestType>(11), "11", "", BodyTransport::Raw, 60},
      {static_cast<RequestType>(-1), "-1", "", BodyTransport::Raw, 60},
  };
  for (const Row& r : rows) {
    // All rows share the same assertions, so the trace tells which row failed.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(rix::RequestTypeName(r.type), r.name);
    EXPECT_EQ(HttpPaths::GetURL(r.type), r.url);
    // Both mode flags leave the URL alone.
    EXPECT_EQ(HttpPaths::GetURL(r.type, true, true), r.url);
    EXPECT_EQ(rix::RequestTransport(r.type), r.transport);
    EXPECT_EQ(rix::RequestTimeout(r.type), r.timeout);
  }
}

TEST(RequestTypeTest, TypeWhoseBaseUrlIsUnsetHasNoUrl) {
  rix::Settings s = Bases();
  s.HttpPaths.Analytics.clear();
  rix::Settings::Set(s);
  // An empty base must give an empty URL, not the bare path "/v3".
  EXPECT_EQ(HttpPaths::GetURL(RequestType::Analytics), "");
  // A type whose base is still set keeps its URL.
  EXPECT_EQ(HttpPaths::GetURL(RequestType::GetGameConfig), "https://config.example/v1");
}

}  // namespace
