#pragma once
// The SDK's component types as templates name them, with the engine and UI types the SDK's
// templates use. Idempotent.
#include "sdk/core/singleton.h"

namespace rix {

// Keeps the attribution service's object (and so the service) alive across scene loads. It owns
// nothing: the service itself is process-wide.
class AttributionHost : public RixComponent {
 public:
  void Awake() override;
};

void RegisterSdkTypes();

}  // namespace rix
