#pragma once
// Records of the LTV predictor: the two request bodies it posts, the answer of the LTV service,
// the in-memory item a consume event is built from, and the persisted ConversionValueData.
//
// JSON: member names are exact; integers and doubles are JSON numbers, enumerations their integer
// values, an absent text is null. Reading is lenient about what is missing (a missing or null
// member keeps its new-record value) and strict about what is there: a member of the wrong type,
// an integer outside 32 bits or a non-finite number throws std::invalid_argument, so a damaged
// record is never half read.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/wire_json.h"

namespace rix {

// What starts a request.
enum class TriggerConfig : int32_t { LevelEvent = 0, InterstitialImpression = 1, Pause = 2 };

// Which answer is requested.
enum class ConversionTypeConfig : int32_t {
  None = 0,
  PredictionD30 = 1,
  PredictionD07 = 2,
  PredictionD03 = 3,
  ActualD0 = 4,
};

// "error_code" of an answer; HttpError stands for a request that got no answer.
enum class PredictionErrorCode : int32_t {
  HttpError = -1,
  Success = 0,
  UserDataMissing = 1,
  PredictionError = 2,
  InvalidTargetModel = 3,
};

enum class ConsumeErrorCode : int32_t { NotConsumed = 0, Success = 1 };

// "PredictionError" for 2; the decimal value for a code outside the enumeration.
std::string PredictionErrorCodeName(int32_t code);

// Body of RequestType::LtvRange.
struct LTVPredictionRequest {
  std::optional<std::string> UserId;    // user_id
  std::optional<std::string> BundleId;  // bundle_id
  // conversion_type; the predictor leaves it at None.
  ConversionTypeConfig ConversionType = ConversionTypeConfig::None;
};
void to_json(WireJson& j, const LTVPredictionRequest& r);
void from_json(const nlohmann::json& j, LTVPredictionRequest& r);

// Body of RequestType::D0Range.
struct D0RangeRequest {
  std::optional<std::string> UserId;    // user_id
  std::optional<std::string> BundleId;  // bundle_id
  double RevenueSum = 0;                // revenue_sum, first-day ad revenue
};
void to_json(WireJson& j, const D0RangeRequest& r);
void from_json(const nlohmann::json& j, D0RangeRequest& r);

// Answer of both requests. Timestamps are numeric texts that order the answers.
struct LTVPredictionResponse {
  int32_t Range = 0;                               // ltv_range
  double Prediction = 0;                           // ltv_prediction
  std::optional<std::string> Model;                // model
  std::optional<std::string> ModelVersion;         // model_version
  std::optional<std::string> ModelResponseTime;    // model_response_time
  std::optional<std::string> PredictionTimestamp;  // prediction_timestamp
  int32_t ErrorCode = 0;                           // error_code (PredictionErrorCode)
  int32_t ConversionValue = 0;                     // conversion_value
  ConversionTypeConfig ConversionType = ConversionTypeConfig::None;  // conversion_type
  std::optional<std::string> ConversionValueBinaryFormat;  // conversion_value_binary_format
  std::optional<std::string> RangeFormat;                  // range_format
  std::optional<std::string> ProcessedTimestamp;           // processed_timestamp
  std::optional<std::string> UserId;                       // user_id

  bool operator==(const LTVPredictionResponse&) const = default;
};
void to_json(WireJson& j, const LTVPredictionResponse& r);
void from_json(const nlohmann::json& j, LTVPredictionResponse& r);

// What a consume event reports: an answer as it was taken (or refused).
struct ConversionValueAcknowledgeItem {
  int32_t Range = 0;
  double Prediction = 0;
  std::optional<std::string> Model;
  std::optional<std::string> ModelVersion;
  std::optional<std::string> ModelResponseTime;
  std::optional<std::string> PredictionTimestamp;
  int32_t ErrorCode = 0;
  int32_t ConversionValue = 0;
  ConversionTypeConfig ConversionType = ConversionTypeConfig::None;
  std::optional<std::string> ConversionValueBinaryFormat;
  std::optional<std::string> ProcessedTimestamp;
  std::optional<std::string> UserId;
  std::optional<std::string> RangeFormat;
  std::optional<std::string> BundleId;  // the app's bundle identifier when the item was made
  ConsumeErrorCode ConsumeResult = ConsumeErrorCode::NotConsumed;
  std::optional<std::string> ConsumeTimestamp;  // "0" when not consumed, else UTC ms
  int32_t PredictionType = 0;                   // never filled

  bool operator==(const ConversionValueAcknowledgeItem&) const = default;

  // Copies the thirteen answer members and stamps the current bundle identifier.
  static ConversionValueAcknowledgeItem From(const LTVPredictionResponse& response);
};

// The predictor's persisted state, one JSON object under "RIX.ConversionValueData".
struct ConversionValueData {
  std::vector<LTVPredictionResponse> Predictions;  // not yet consumed, in arrival order
  std::vector<LTVPredictionResponse> D0Ranges;     // not yet consumed, in arrival order
  std::optional<LTVPredictionResponse> LatestConsumedConversionValue;
  bool UsedPredictionInFirstHour = false;
  double RevenueSum = 0;

  bool operator==(const ConversionValueData&) const = default;

  std::string ToJson() const;
  // Throws (nlohmann::json::exception or std::invalid_argument) when `text` is not a readable
  // state; "{}" gives a new state.
  static ConversionValueData FromJson(std::string_view text);
};
void to_json(WireJson& j, const ConversionValueData& d);
void from_json(const nlohmann::json& j, ConversionValueData& d);

// The answer with the greatest numeric timestamp (PredictionTimestamp for predictions,
// ProcessedTimestamp for day-0 ranges); null for an empty list. Of equal timestamps the later
// arrival wins. An answer whose timestamp is absent or not a number ranks below every numeric
// one, so it is only chosen when no answer carries a number.
const LTVPredictionResponse* LatestPrediction(const std::vector<LTVPredictionResponse>& list);
const LTVPredictionResponse* LatestD0Range(const std::vector<LTVPredictionResponse>& list);

// Orders two timestamp texts by their numeric value: negative, zero or positive like strcmp.
// Decimal integers of any length compare exactly, other numbers ("1.5e12") by their double value;
// a text that is not a number is below every number and equal to any other such text.
int CompareTimestamps(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace rix
