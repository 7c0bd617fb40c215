#pragma once

#include "aidl/com/olvane/norrel/corvane_platform/ICorvaneCallback.h"

namespace aidl::com::olvane::norrel::corvane_platform {

// Server stub base of ICorvaneCallback; a client's callback object derives from it.
class BnCorvaneCallback : public ::ndk::BnCInterface<ICorvaneCallback> {
 public:
  BnCorvaneCallback();
  virtual ~BnCorvaneCallback();
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

 protected:
  ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::com::olvane::norrel::corvane_platform
