// The modem's requests and indications on the legacy link. Property, file, temperature,
// UE-capability and trace payloads are served by the legacy service handler; until it is built,
// each is refused as unsupported, without an answer.
#include "corvane_platform/legacy_handler/ossel_service_handler.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include "corvane_platform/legacy_handler/message_server_legacy.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;

OsselServiceHandler::OsselServiceHandler(MessageServerLegacy* server,
                                         OsselServiceHandlerOptions options)
    : server_(server), options_(std::move(options)) {}

OsselServiceHandler::~OsselServiceHandler() = default;

int OsselServiceHandler::OnReceiveRequest(KestoMessage* request) {
  if (request == nullptr || !request->IsRequest()) return kLegacyInvalidMessage;
  LOG(ERROR) << StringPrintf("RequestHandler: Unsupported message id %d", request->GetMessageId());
  return kLegacyUnsupported;
}

int OsselServiceHandler::OnReceiveIndication(KestoMessage* indication) {
  if (indication == nullptr || !indication->IsIndication()) return kLegacyInvalidMessage;
  LOG(ERROR) << StringPrintf("IndicationHandler: Unsupported message id %d",
                             indication->GetMessageId());
  return kLegacyUnsupported;
}

bool OsselServiceHandler::IsModemOnline() const {
  return !options_.is_modem_online || options_.is_modem_online();
}

}  // namespace norrel_modem::kesto
