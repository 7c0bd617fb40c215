#pragma once

#include "aidl/com/olvane/norrel/corvane_platform/ICorvanePlatform.h"

namespace aidl::com::olvane::norrel::corvane_platform {

// Server stub base of ICorvanePlatform; the daemon's service derives from it.
class BnCorvanePlatform : public ::ndk::BnCInterface<ICorvanePlatform> {
 public:
  BnCorvanePlatform();
  virtual ~BnCorvanePlatform();
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

 protected:
  // Marked VINTF-stable.
  ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::com::olvane::norrel::corvane_platform
