#pragma once
// Error records of the request runner. Failures are never thrown at callers; they arrive as a
// RequestError through the error callback.
#include <cstdint>
#include <optional>
#include <string>

namespace rix {

enum class SDKError : int32_t {
  EncryptionError = 0,         // encrypting the serialised body gave nothing (bad key)
  DecryptionError = 1,         // a 200 reply opened to nothing (wrong key, failed tag, empty)
  InvalidRequestURL = 2,       // the request type has no URL
  JSONSerializationError = 3,  // serialising the request record threw
  JSONNoDataError = 4,         // the serialised body is empty
  Exception = 5,               // decoding or parsing a 200 reply threw
  RequestError = 6,            // transport error or a status other than 200
};

const char* SDKErrorName(SDKError error);

struct HttpError {
  int32_t StatusCode = 0;  // 0 when no response arrived
  std::string Message;
};

struct RequestError {
  std::optional<rix::HttpError> Error;  // absent for errors raised before sending
  rix::SDKError SDKError = rix::SDKError::RequestError;
};

}  // namespace rix
