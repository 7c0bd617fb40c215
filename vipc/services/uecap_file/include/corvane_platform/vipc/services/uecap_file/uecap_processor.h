#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pw_containers/vector.h"
#include "pw_status/status.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/mutex.h"

// Cuts a UE-capability file down to the band combination groups the modem asked for, so that it
// neither receives nor walks the whole list.
namespace vems::uecap_file {

class CarrierCapa;

// Where every filtered answer is also left for inspection, followed by its size in bytes.
inline constexpr char kUecapLogFilePrefix[] = "/data/vendor/radio/modem_temp_file/uecap_log_file-";

// Band numbers shared by the payload and the file: LTE band n is n, NR band n is 10000 + n.
inline constexpr int kNrBandOffset = 10000;

class UecapProcessor {
 public:
  UecapProcessor();
  ~UecapProcessor();
  UecapProcessor(const UecapProcessor&) = delete;
  UecapProcessor& operator=(const UecapProcessor&) = delete;

  // OK: `output` holds the reduced capability, to be sent instead of the file. UNAVAILABLE: no
  // filtering applies (no payload, a carrier id other than 0, or no filter and a limit that covers
  // the list). DATA_LOSS: the file that would become the platform capability does not parse.
  // ABORTED: the reduced capability could not be serialized. On every status but OK the caller
  // sends the file unchanged.
  //
  // The first file that parses becomes the platform capability for the life of this object;
  // later calls filter it and ignore their own file content.
  pw::Status Process(const std::vector<char>& file_content, const pw::Vector<std::byte>& payload,
                     std::string& output) PW_LOCKS_EXCLUDED(mutex_);

 private:
  // Calls come from the one thread that serves the RPC link; the lock only keeps other callers
  // (tests, tools) from racing on the first parse.
  pw::sync::Mutex mutex_;
  std::unique_ptr<CarrierCapa> platform_capability_ PW_GUARDED_BY(mutex_);
};

// The process-wide filter, as the RPC service uses it.
UecapProcessor& GetUecapProcessor();

pw::Status ProcessUecapWithPayload(std::vector<char>& file_content, pw::Vector<std::byte>& payload,
                                   std::string& output);

}  // namespace vems::uecap_file
