/*
 * Converts the LTV request, answer and state records to and from JSON, and orders stored answers
 * by their timestamp texts. The writers put out every member, absent texts as null. The readers
 * reset the record first, then pull members through typed helpers that keep the default when a
 * member is absent and throw when it has the wrong type. The state nests answers, so loading it
 * runs the answer reader on its list elements, and one bad element fails the whole load. Picking
 * the latest answer parses timestamp texts into Numeric values and compares digits where it can,
 * doubles otherwise.
 */
#include "sdk/ltv/ltv_records.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/engine/application.h"

namespace rix {

using nlohmann::json;

namespace {

// ---- lenient-about-absence, strict-about-type readers

const json* Member(const json& j, const char* name) {
  // An explicit null counts as absent, matching what the writers put for an empty optional. The
  // returned pointer refers into j.
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// Being noreturn, it lets the readers use the value right after their check without an else
// branch. A number under "model" gives the message: "model" is number, not text.
[[noreturn]] void WrongType(const char* name, const json& value, const char* wanted) {
  throw std::invalid_argument(std::string("\"") + name + "\" is " + value.type_name() + ", not " +
                              wanted);
}

// Clears out when the member is absent. The number and boolean readers below leave out untouched
// instead, so there the caller's value serves as the default.
void ReadText(const json& j, const char* name, std::optional<std::string>& out) {
  const json* v = Member(j, name);
  if (!v) {
    out.reset();
    return;
  }
  if (!v->is_string()) WrongType(name, *v, "text");
  out = v->get<std::string>();
}

void ReadInt32(const json& j, const char* name, int32_t& out) {
  const json* v = Member(j, name);
  if (!v) return;
  if (v->is_number_integer()) {
    // Signed and unsigned storage both land here; compare without overflowing either.
    if (v->is_number_unsigned()) {
      // The nlohmann parser stores non-negative integers as unsigned, so 3000000000 arrives here,
      // exceeds 2147483647 and throws. The check must come before the cast, which would turn it
      // into a negative number.
      const auto u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument(std::string("\"") + name + "\" is outside 32 bits");
      out = static_cast<int32_t>(u);
      return;
    }
    const auto s = v->get<int64_t>();
    if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max())
      throw std::invalid_argument(std::string("\"") + name + "\" is outside 32 bits");
    out = static_cast<int32_t>(s);
    return;
  }
  if (v->is_number_float()) {
    // 3.0 is an integer written by a lenient writer; 3.5 is not.
    const double d = v->get<double>();
    // Both limits are exact as doubles, and they are tested before the cast because converting an
    // out-of-range double to int32_t is undefined. 2147483648.0 is whole but one too large, so it
    // throws.
    if (std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
        d <= std::numeric_limits<int32_t>::max()) {
      out = static_cast<int32_t>(d);
      return;
    }
    throw std::invalid_argument(std::string("\"") + name + "\" is not a 32-bit integer");
  }
  WrongType(name, *v, "an integer");
}

void ReadDouble(const json& j, const char* name, double& out) {
  const json* v = Member(j, name);
  if (!v) return;
  // Integers pass as well: a revenue written as 5 reads as 5.0.
  if (!v->is_number()) WrongType(name, *v, "a number");
  const double d = v->get<double>();
  if (!std::isfinite(d))
    throw std::invalid_argument(std::string("\"") + name + "\" is not a finite number");
  out = d;
}

void ReadBool(const json& j, const char* name, bool& out) {
  const json* v = Member(j, name);
  if (!v) return;
  if (!v->is_boolean()) WrongType(name, *v, "a boolean");
  out = v->get<bool>();
}

void ReadConversionType(const json& j, const char* name, ConversionTypeConfig& out) {
  // Starting from the current value makes an absent member change nothing. The enum has a fixed
  // int32_t base, so holding a number such as 9 is well defined, and code that switches on it must
  // allow for that.
  int32_t raw = static_cast<int32_t>(out);
  ReadInt32(j, name, raw);
  out = static_cast<ConversionTypeConfig>(raw);  // unknown values are kept as they came
}

void RequireObject(const json& j, const char* what) {
  if (!j.is_object()) throw std::invalid_argument(std::string(what) + " is not a JSON object");
}

WireJson Text(const std::optional<std::string>& t) {
  return t ? WireJson(*t) : WireJson(nullptr);
}

// A timestamp text as a number. Decimal integers keep every digit (sign + digits without
// leading zeros); anything else that parses is a double.
struct Numeric {
  enum class Kind { None, Integer, Real } kind = Kind::None;
  bool negative = false;
  // A view into the parsed text, so a Numeric must not outlive that string.
  std::string_view digits;  // Integer: magnitude without leading zeros ("" for zero)
  double real = 0;          // Real
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Trims white space, takes an optional sign, then tries plain digits before a floating-point
// parse. " -0012 " gives a negative Integer with digits 12, "1.5e12" a Real, and "12ab" None
// because the parse has to use up the whole text.
Numeric ParseNumeric(const std::optional<std::string>& text) {
  Numeric n;
  if (!text) return n;
  std::string_view s = *text;
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    // The sign is taken off by hand because std::from_chars rejects a leading plus.
    body.remove_prefix(1);
  }
  if (!body.empty() && body.find_first_not_of("0123456789") == std::string_view::npos) {
    // "000" has no non-zero digit to find, so it ends as empty digits, the single form of zero.
    const size_t first = body.find_first_not_of('0');
    n.kind = Numeric::Kind::Integer;
    n.digits = first == std::string_view::npos ? std::string_view() : body.substr(first);
    n.negative = negative && !n.digits.empty();  // -0 is 0
    return n;
  }
  if (body.empty()) return n;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  // Values outside the range of a double, infinity and NaN stay None and so rank below every
  // number.
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(d)) return n;
  n.kind = Numeric::Kind::Real;
  n.real = negative ? -d : d;
  return n;
}

double AsDouble(const Numeric& n) {
  if (n.kind == Numeric::Kind::Real) return n.real;
  double d = 0;
  if (n.digits.empty()) return 0;
  auto [end, ec] = std::from_chars(n.digits.data(), n.digits.data() + n.digits.size(), d);
  // On overflow from_chars leaves d at 0, which would rank a 400-digit integer as zero; infinity
  // keeps its magnitude above that of any Real.
  if (ec == std::errc::result_out_of_range) d = std::numeric_limits<double>::infinity();
  return n.negative ? -d : d;
}

int CompareMagnitude(std::string_view a, std::string_view b) {
  // Without leading zeros the longer text is the greater number: "999" against "1000" gives -1. At
  // equal length, text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

const LTVPredictionResponse* Latest(const std::vector<LTVPredictionResponse>& list,
                                    std::optional<std::string> LTVPredictionResponse::*stamp) {
  const LTVPredictionResponse* best = nullptr;
  for (const auto& r : list) {
    // The first answer is taken whatever its stamp; after that >= lets a later entry replace an
    // equal one. The result points into the list and is invalid once the list changes.
    if (!best || CompareTimestamps(r.*stamp, best->*stamp) >= 0) best = &r;
  }
  return best;
}

}  // namespace

std::string PredictionErrorCodeName(int32_t code) {
  // There is no default label, so a code such as 7 leaves the switch and comes back as "7".
  switch (static_cast<PredictionErrorCode>(code)) {
    case PredictionErrorCode::HttpError:
      return "HttpError";
    case PredictionErrorCode::Success:
      return "Success";
    case PredictionErrorCode::UserDataMissing:
      return "UserDataMissing";
    case PredictionErrorCode::PredictionError:
      return "PredictionError";
    case PredictionErrorCode::InvalidTargetModel:
      return "InvalidTargetModel";
  }
  return std::to_string(code);
}

// ---- requests

void to_json(WireJson& j, const LTVPredictionRequest& r) {
  j = WireJson::object();
  j["user_id"] = Text(r.UserId);
  j["bundle_id"] = Text(r.BundleId);
  j["conversion_type"] = static_cast<int32_t>(r.ConversionType);
}

void from_json(const json& j, LTVPredictionRequest& r) {
  RequireObject(j, "LTV prediction request");
  // Starting from a new record keeps values already in the caller's object from showing through
  // where j lacks a member.
  r = {};
  ReadText(j, "user_id", r.UserId);
  ReadText(j, "bundle_id", r.BundleId);
  ReadConversionType(j, "conversion_type", r.ConversionType);
}

void to_json(WireJson& j, const D0RangeRequest& r) {
  j = WireJson::object();
  j["user_id"] = Text(r.UserId);
  j["bundle_id"] = Text(r.BundleId);
  j["revenue_sum"] = r.RevenueSum;
}

void from_json(const json& j, D0RangeRequest& r) {
  RequireObject(j, "day-0 range request");
  r = {};
  ReadText(j, "user_id", r.UserId);
  ReadText(j, "bundle_id", r.BundleId);
  ReadDouble(j, "revenue_sum", r.RevenueSum);
}

// ---- answer

void to_json(WireJson& j, const LTVPredictionResponse& r) {
  j = WireJson::object();
  j["ltv_range"] = r.Range;
  j["ltv_prediction"] = r.Prediction;
  j["model"] = Text(r.Model);
  j["model_version"] = Text(r.ModelVersion);
  j["model_response_time"] = Text(r.ModelResponseTime);
  j["prediction_timestamp"] = Text(r.PredictionTimestamp);
  j["error_code"] = r.ErrorCode;
  j["conversion_value"] = r.ConversionValue;
  j["conversion_type"] = static_cast<int32_t>(r.ConversionType);
  j["conversion_value_binary_format"] = Text(r.ConversionValueBinaryFormat);
  j["range_format"] = Text(r.RangeFormat);
  j["processed_timestamp"] = Text(r.ProcessedTimestamp);
  j["user_id"] = Text(r.UserId);
}

void from_json(const json& j, LTVPredictionResponse& r) {
  RequireObject(j, "LTV answer");
  r = {};
  ReadInt32(j, "ltv_range", r.Range);
  ReadDouble(j, "ltv_prediction", r.Prediction);
  ReadText(j, "model", r.Model);
  ReadText(j, "model_version", r.ModelVersion);
  ReadText(j, "model_response_time", r.ModelResponseTime);
  ReadText(j, "prediction_timestamp", r.PredictionTimestamp);
  // A missing error_code stays 0, so such an answer reads as Success.
  ReadInt32(j, "error_code", r.ErrorCode);
  ReadInt32(j, "conversion_value", r.ConversionValue);
  ReadConversionType(j, "conversion_type", r.ConversionType);
  ReadText(j, "conversion_value_binary_format", r.ConversionValueBinaryFormat);
  ReadText(j, "range_format", r.RangeFormat);
  ReadText(j, "processed_timestamp", r.ProcessedTimestamp);
  ReadText(j, "user_id", r.UserId);
}

// ConsumeResult stays NotConsumed and ConsumeTimestamp empty; setting them is left to the caller.
ConversionValueAcknowledgeItem ConversionValueAcknowledgeItem::From(
    const LTVPredictionResponse& response) {
  ConversionValueAcknowledgeItem item;
  item.Range = response.Range;
  item.Prediction = response.Prediction;
  item.Model = response.Model;
  item.ModelVersion = response.ModelVersion;
  item.ModelResponseTime = response.ModelResponseTime;
  item.PredictionTimestamp = response.PredictionTimestamp;
  item.ErrorCode = response.ErrorCode;
  item.ConversionValue = response.ConversionValue;
  item.ConversionType = response.ConversionType;
  item.ConversionValueBinaryFormat = response.ConversionValueBinaryFormat;
  item.ProcessedTimestamp = response.ProcessedTimestamp;
  item.UserId = response.UserId;
  item.RangeFormat = response.RangeFormat;
  item.BundleId = platform::Application::identifier();
  return item;
}

// ---- persisted state

void to_json(WireJson& j, const ConversionValueData& d) {
  j = WireJson::object();
  // List order is kept on purpose: after a reload it still decides between answers with equal
  // timestamps.
  j["Predictions"] = d.Predictions;
  j["D0Ranges"] = d.D0Ranges;
  j["LatestConsumedConversionValue"] = d.LatestConsumedConversionValue
                                           ? WireJson(*d.LatestConsumedConversionValue)
                                           : WireJson(nullptr);
  j["UsedPredictionInFirstHour"] = d.UsedPredictionInFirstHour;
  j["RevenueSum"] = d.RevenueSum;
}

namespace {
void ReadList(const json& j, const char* name, std::vector<LTVPredictionResponse>& out) {
  out.clear();
  const json* v = Member(j, name);
  if (!v) return;
  if (!v->is_array()) WrongType(name, *v, "a list");
  out.reserve(v->size());
  // A null element is not skipped as a null member would be: it is no object, so the answer reader
  // throws.
  for (const auto& element : *v) out.push_back(element.get<LTVPredictionResponse>());
}
}  // namespace

void from_json(const json& j, ConversionValueData& d) {
  RequireObject(j, "conversion value state");
  d = {};
  ReadList(j, "Predictions", d.Predictions);
  ReadList(j, "D0Ranges", d.D0Ranges);
  // Absent or null leaves the optional empty, while an empty object would give an answer made of
  // defaults.
  if (const json* v = Member(j, "LatestConsumedConversionValue"))
    d.LatestConsumedConversionValue = v->get<LTVPredictionResponse>();
  ReadBool(j, "UsedPredictionInFirstHour", d.UsedPredictionInFirstHour);
  ReadDouble(j, "RevenueSum", d.RevenueSum);
}

std::string ConversionValueData::ToJson() const {
  // Texts from the service may carry invalid UTF-8; keep the record writable whatever came.
  return WireJson(*this).dump(-1, ' ', false, WireJson::error_handler_t::replace);
}

ConversionValueData ConversionValueData::FromJson(std::string_view text) {
  // Empty text is a parse error, unlike "{}". The state is built as a new value, so a throw hands
  // the caller nothing half filled.
  return json::parse(text).get<ConversionValueData>();
}

// ---- ordering

int CompareTimestamps(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const Numeric x = ParseNumeric(a);
  const Numeric y = ParseNumeric(b);
  const bool xn = x.kind != Numeric::Kind::None;
  const bool yn = y.kind != Numeric::Kind::None;
  // With at least one side not a number, xn == yn can only mean that neither is, which is a tie;
  // otherwise the numeric side ranks higher.
  if (!xn || !yn) return xn == yn ? 0 : (xn ? 1 : -1);
  if (x.kind == Numeric::Kind::Integer && y.kind == Numeric::Kind::Integer) {
    // Zero is never marked negative, so differing signs settle the order. For two negatives the
    // magnitude result is flipped: -5 against -3 gives 1, then -1.
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    const int m = CompareMagnitude(x.digits, y.digits);
    return x.negative ? -m : m;
  }
  // Any pair with a Real meets as doubles: "1500000000000" equals "1.5e12", but integers beyond
  // 2^53 may be rounded here and tie with a close neighbour.
  const double dx = AsDouble(x);
  const double dy = AsDouble(y);
  return dx < dy ? -1 : (dx > dy ? 1 : 0);
}

const LTVPredictionResponse* LatestPrediction(const std::vector<LTVPredictionResponse>& list) {
  return Latest(list, &LTVPredictionResponse::PredictionTimestamp);
}

const LTVPredictionResponse* LatestD0Range(const std::vector<LTVPredictionResponse>& list) {
  return Latest(list, &LTVPredictionResponse::ProcessedTimestamp);
}

}  // namespace rix
