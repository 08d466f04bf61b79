#pragma once
// The analytics envelope's records with each field named once. A row is
//   X(Member, "json_name", tracker_accessor, "TrackerName")
// the SDK's member, its name in the event's JSON (the HTTP body and the HTTP offline buffer), the
// accessor of the tracker's protobuf field, and its name in the gRPC offline buffer. The event's
// JSON in both directions, its tracker message, the gRPC stored form and the backend's reading of
// a tracker call are all expanded from these lists, so a field is added or renamed in one place.
// Every field here is optional text.

// clang-format off
#define RIX_DEVICE_FIELDS(X) \
  X(DeviceModel, "model", model, "Model") \
  X(OperatingSystem, "operating_system", operatingsystem, "OperatingSystem") \
  X(OperatingSystemVersion, "operating_system_version", operatingsystemversion, "OperatingSystemVersion") \
  X(DeviceLanguage, "language", language, "Language") \
  X(DeviceId, "device_id", deviceid, "DeviceID") \
  X(IsWifi, "wifi_state", wifistate, "WifiState") /* "1" / "0" */ \
  X(Carrier, "carrier", carrier, "Carrier") \
  X(Locale, "locale", locale, "Locale") \
  X(IsTablet, "is_tablet", istablet, "IsTablet") /* "1" / "0" */

// The tracker's device message also has the address the backend saw; the SDK never fills it.
//   X(tracker_accessor, "TrackerName", "json_name")
#define RIX_TRACKER_ONLY_DEVICE_FIELDS(X) \
  X(ipaddress, "IPAddress", "ip_address")

#define RIX_APP_FIELDS(X) \
  X(Id, "id", id, "ID") \
  X(AppVersion, "app_version", appversion, "AppVersion") \
  X(EngineVersion, "engine_version", engineversion, "EngineVersion") \
  X(SdkVersion, "sdk_version", sdkversion, "SdkVersion") \
  X(KELGameId, "game_id", gameid, "GameID")

#define RIX_ATTRIBUTION_FIELDS(X) \
  X(AdId, "ad_id", adid, "AdID") \
  X(Network, "network", network, "Network") \
  X(AdGroup, "ad_group", adgroup, "AdGroup") \
  X(Campaign, "campaign", campaign, "Campaign") \
  X(Creative, "creative", creative, "Creative") \
  X(ClickLabel, "click_label", clicklabel, "ClickLabel") \
  X(TrackerName, "tracker_name", trackername, "TrackerName") \
  X(TrackerToken, "tracker_token", trackertoken, "TrackerToken")

// The location has no tracker counterpart but its country (sent empty).
//   X(Member, "json_name")
#define RIX_GEO_FIELDS(X) \
  X(Continent, "continent") \
  X(Country, "country") \
  X(Region, "region") \
  X(City, "city")
// clang-format on
