#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/kesto/ril_client_api.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {

// GNSS blanking configuration, device paths; the data partition's copy wins.
inline constexpr char kGnssBlankingDataFile[] = "/data/vendor/radio/gnss_blanking.csv";
inline constexpr char kGnssBlankingVendorFile[] = "/vendor/etc/modem/gnss_blanking.csv";
inline constexpr char kRilClientLibrary[] = "libkestoril-client.so";

// RIL request ids and results.
inline constexpr unsigned int kRilRequestGnssBlankingHeader = 227;
inline constexpr unsigned int kRilRequestGnssBlankingRecord = 226;
inline constexpr int kRilResultRetry = 1;
inline constexpr int kRilResultInvalidBudget = 44;
inline constexpr int kRilResultNoResponse = 66;

enum class KestoGnssBlankingRAT : uint8_t {
  kNamedBand = 0,
  kBBand = 2,
  kNBand = 3,
  kTwoBands = 4,
  kTwoBandsWithN = 5,
};

// One blanking record as sent to the modem.
struct GnssBlankingRecord {
  KestoGnssBlankingRAT rat = KestoGnssBlankingRAT::kNamedBand;
  int16_t band1 = 0;
  int16_t value1 = 0;
  int16_t band2 = 0;
  int16_t value2 = 0;
  bool operator==(const GnssBlankingRecord&) const = default;
};

inline constexpr size_t kGnssBlankingRecordSize = 10;
// RAT, 1, then the four int16 fields, little-endian.
std::array<uint8_t, kGnssBlankingRecordSize> EncodeGnssBlankingRecord(const GnssBlankingRecord& r);

// The band number: for RAT 0 the band's name ("1800" 1, "1900" 2, "900" 3, "450" 4, "480" 5,
// "850" 6, anything else 0), otherwise the decimal digits. Empty when the digits are not a number
// that fits.
std::optional<int16_t> ConvertBand(KestoGnssBlankingRAT rat, std::string_view band);

struct GnssCoexConfig {
  bool valid = false;  // false: the file is refused as a whole (nothing to send)
  int16_t header = 0;  // line 1
  std::vector<GnssBlankingRecord> records;
};

// Parses the CSV text; refused lines are logged and skipped. Never throws.
GnssCoexConfig ParseGnssCoexConfig(std::string_view text);

// The RIL client library, behind an interface so the daemon can run without it.
class RilClientHelper {
 public:
  virtual ~RilClientHelper() = default;
  virtual bool Init() = 0;
  virtual void Release() = 0;
  virtual void* Open() = 0;
  virtual void* Open(const char* name) = 0;
  virtual int Close(void* handle) = 0;
  virtual int Reconnect(void* handle) = 0;
  virtual int Send(void* handle, unsigned int request, void* data, unsigned long length,
                   RilClientResponseCallback callback) = 0;
  virtual int Send(void* handle, unsigned int request, void* data, unsigned long length,
                   RilClientResponseCallback callback, unsigned int hint) = 0;
  virtual int RegisterUnsolicitedResponseHandler(void* handle,
                                                 RilClientUnsolicitedCallback callback) = 0;
  virtual int SetIndicationFilter(void* handle, int* filter, unsigned long size) = 0;

  // The process's helper over the library, created (and initialised) on first use.
  static RilClientHelper* GetInstance();
};

// The helper over the library loaded with dlopen. When loading failed, every operation fails.
class RilClientHelperDLImpl : public RilClientHelper {
 public:
  explicit RilClientHelperDLImpl(std::string library = kRilClientLibrary);
  bool Init() override;
  void Release() override;
  void* Open() override;
  void* Open(const char* name) override;
  int Close(void* handle) override;
  int Reconnect(void* handle) override;
  int Send(void* handle, unsigned int request, void* data, unsigned long length,
           RilClientResponseCallback callback) override;
  int Send(void* handle, unsigned int request, void* data, unsigned long length,
           RilClientResponseCallback callback, unsigned int hint) override;
  int RegisterUnsolicitedResponseHandler(void* handle,
                                         RilClientUnsolicitedCallback callback) override;
  int SetIndicationFilter(void* handle, int* filter, unsigned long size) override;

 private:
  std::string library_;
  void* library_handle_ = nullptr;
  void* client_handle_ = nullptr;
  RilcOpenFunction open_ = nullptr;
  RilcOpenV2Function open_v2_ = nullptr;
  RilcCloseFunction close_ = nullptr;
  RilcReconnectFunction reconnect_ = nullptr;
  RilcRegisterUnsolicitedHandlerFunction register_unsolicited_ = nullptr;
  RilcSendFunction send_ = nullptr;
  RilcSetIndicationFilterFunction set_indication_filter_ = nullptr;
};

struct RilRequestHelperOptions {
  // How long one send waits for its response.
  std::chrono::milliseconds response_wait{5000};
  // One second of the retry budget (tests shrink it).
  std::chrono::milliseconds second{1000};
};

// Sends RIL requests one at a time and waits for each answer. An answer completes the waiting
// send only when its request id matches; answers that find no send waiting are dropped.
class RilRequestHelper {
 public:
  RilRequestHelper(RilClientHelper* client, void* handle, RilRequestHelperOptions options = {});
  ~RilRequestHelper();
  RilRequestHelper(const RilRequestHelper&) = delete;
  RilRequestHelper& operator=(const RilRequestHelper&) = delete;

  // The process's sender, or null (and nothing kept) when the RIL cannot be opened; `options`
  // apply when it is created.
  static RilRequestHelper* GetInstance(const RilRequestHelperOptions& options = {});

  // The RIL's result; 66 when no answer came in time; 44 for a negative budget. A "retry" answer
  // (1) is sent again every 5 s of the budget (0: no limit).
  int Send(unsigned int request, void* data, unsigned long length, int retry_seconds)
      PW_LOCKS_EXCLUDED(send_mutex_, wait_mutex_);

  // The callback handed to the library.
  static void Response(unsigned int request, int status, void* data, unsigned long length,
                       unsigned int hint);

 private:
  // One send and its wait; the result, or 66.
  int SendOnce(unsigned int request, void* data, unsigned long length)
      PW_EXCLUSIVE_LOCKS_REQUIRED(send_mutex_);
  void OnResponse(unsigned int request, int status, unsigned int hint);

  RilClientHelper* client_;
  void* handle_;
  RilRequestHelperOptions options_;
  pw::sync::Mutex send_mutex_;
  pw::sync::Mutex wait_mutex_;
  pw::sync::ConditionVariable answered_;
  bool done_ PW_GUARDED_BY(wait_mutex_) = false;
  int result_ PW_GUARDED_BY(wait_mutex_) = 0;
  bool waiting_ PW_GUARDED_BY(wait_mutex_) = false;
  unsigned int expected_request_ PW_GUARDED_BY(wait_mutex_) = 0;
};

struct GnssCoexOptions {
  RilRequestHelperOptions ril;
  int retry_seconds = 60;
};

// Reads the GNSS blanking file and sends it through the RIL: 0 once processed; 8 when the RIL
// cannot be reached, no file can be read, or the file is refused.
int LoadGnssCoexConfig(const GnssCoexOptions& options = {});
int LoadGnssCoexConfig(RilRequestHelper* ril, const GnssCoexOptions& options = {});

}  // namespace norrel_modem::kesto
