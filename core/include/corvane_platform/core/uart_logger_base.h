#pragma once

#include "corvane_platform/core/modem_state_monitor.h"
#include "corvane_platform/device_info/device_info.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform_core {

// Captures the modem's UART console on devices that support it; driven by the message core.
class UartLoggerBase {
 public:
  virtual ~UartLoggerBase() = default;

  virtual bool IsUartSupported(const DeviceProfile& profile) const = 0;
  virtual void UpdateModemStatus(ModemStateTypeCommon state) = 0;
  virtual pw::Status Start() = 0;
  virtual pw::Status Stop() = 0;
};

}  // namespace norrel_modem::corvane_platform_core
