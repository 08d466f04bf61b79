/*
 * Maps SDKError values to their enumerator names as string literals, which callers must not free;
 * a value outside the enumeration matches no case and gives "Unknown".
 */
#include "sdk/net/errors.h"

namespace rix {

const char* SDKErrorName(SDKError error) {
  switch (error) {
    case SDKError::EncryptionError:
      return "EncryptionError";
    case SDKError::DecryptionError:
      return "DecryptionError";
    case SDKError::InvalidRequestURL:
      return "InvalidRequestURL";
    case SDKError::JSONSerializationError:
      return "JSONSerializationError";
    case SDKError::JSONNoDataError:
      return "JSONNoDataError";
    case SDKError::Exception:
      return "Exception";
    case SDKError::RequestError:
      return "RequestError";
  }
  return "Unknown";
}

}  // namespace rix
