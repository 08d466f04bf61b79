#pragma once
// The gRPC sender's mappings: an event into the tracker's analyticspb::Event, and that message to
// and from the JSON element the sender's offline buffer ("RIX.EventData.gRPC") keeps.
#include <nlohmann/json.hpp>
#include <vector>

#include "analytics/analytics.pb.h"
#include "sdk/analytics/event_base.h"

namespace rix {

// The tracker message of an event. Absent texts become empty strings; the geolocation is not
// carried (Location.Country stays empty) and Device.IPAddress is left empty.
analyticspb::Event ToTrackerEvent(const EventBase& e);
// One offline-buffer element: members named as the message fields, timestamps as JSON numbers.
// Which names the tracker message's JSON uses: the tracker's own (the gRPC offline buffer), or the
// envelope's (how a tracker call reads beside an HTTP body).
enum class TrackerJsonNames { Tracker, Envelope };
nlohmann::ordered_json TrackerEventToJson(const analyticspb::Event& e,
                                          TrackerJsonNames names = TrackerJsonNames::Tracker);
nlohmann::ordered_json TrackerEventsToJson(const std::vector<analyticspb::Event>& events);
// Reads one element back. Missing members stay empty; null texts read as empty. Throws
// std::invalid_argument when it is not an object or a member has the wrong type.
analyticspb::Event TrackerEventFromJson(const nlohmann::json& j);
// Reads a whole buffer: a JSON array of elements. Throws std::exception on anything else.
std::vector<analyticspb::Event> TrackerEventsFromJson(const nlohmann::json& j);

}  // namespace rix
