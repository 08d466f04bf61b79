/*
 * Gives tests a backend and an HTTPS client that trusts it, plus helpers that handle the
 * encryption. PostRaw and PostForm seal a body with the backend's key and send it; Open and
 * OpenJson turn the reply back into text or JSON with the same key. Replies that are not sealed,
 * such as plain error texts, have to be read from HttpReply directly.
 */
#pragma once
// A started backend plus a client that trusts its CA, and the request bodies a real client
// would send to each path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sdk/net/crpyto.h"
#include "tests/integration/curl_client.h"
#include "tools/backend/test_support.h"

namespace integration {

using nlohmann::json;

// Has all the members that the shape check wants on /config/v1; tests erase some of them to
// provoke a "missing members" error.
inline json ConfigRequestBody() {
  return {{"advertising_id", "38400000-8cf0-11bd-b23e-10b96e40000d"},
          {"app_bundle_id", "com.rix.ropegame"},
          {"os", "android"},
          {"build_number", "142"},
          {"app_bundle_version", "1.4.2"},
          {"sdk_version", "3.0.1"},
          {"device_id", "a1b2c3d4e5f60718"},
          {"game_id", "rope-game-01"},
          {"user_id", "u-7f3a"}};
}

inline json ConsentRequestBody() {
  return {{"idfa", "38400000-8cf0-11bd-b23e-10b96e40000d"},
          {"bundle_id", "com.rix.ropegame"},
          {"locale", "DE"},
          {"os", "android"},
          {"app_version", "1.4.2"},
          {"sdk_version", "3.0.1"},
          {"device_id", "a1b2c3d4e5f60718"},
          {"gdpr_version", "v3"},
          {"kel_id", "rope-game-01"}};
}

inline json AnalyticsEventBody(const std::string& eventId,
                               const std::string& type = "level_event") {
  return {{"event_id", eventId},
          {"event_timestamp", 1734940800123LL},
          {"event_type", type},
          {"user_id", "u-7f3a"},
          {"first_event_timestamp", 1734940000000LL},
          {"event_data", {{"level", "12"}, {"status", "complete"}}}};
}

class BackendTest : public ::testing::Test {
 protected:
  explicit BackendTest(backend::ServerOptions options = {})
      : backend_(std::move(options)), client_(backend_.CaFile()) {}

  std::string Seal(const json& body) const {
    return rix::Crpyto::Encrypt(body.dump(), backend_.PayloadKey());
  }
  std::string Open(const std::string& reply) const {
    return rix::Crpyto::Decrypt(reply, backend_.PayloadKey());
  }
  // Posts `body` sealed, as the raw worker does.
  HttpReply PostRaw(const std::string& path, const json& body) {
    return client_.Post(backend_.Url(path), Seal(body));
  }
  // Posts `body` sealed in the "data" part, as the form worker does.
  HttpReply PostForm(const std::string& path, const json& body) {
    return client_.PostForm(backend_.Url(path), Seal(body));
  }
  json OpenJson(const HttpReply& reply) const {
    // Decrypt gives empty text when the key does not fit. Parsing "null" in its place avoids a
    // parse exception, so the caller's own check fails on a null value.
    const std::string text = Open(reply.body);
    return json::parse(text.empty() ? "null" : text);
  }

  // Must stay declared before client_: members are built in this order, and the client needs the
  // CA file of a backend that already exists. Destruction runs the other way round, client first.
  backend::TestBackend backend_;
  CurlClient client_;
};

}  // namespace integration
