#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core_fakes.h"
#include "legacy_handler/proto/ossel_message.pb.h"

// The legacy node as the server sees it: the core's fake device node, read and written in legacy
// messages.
namespace norrel_modem::kesto::testing {

using corvane_platform_core::testing::FakeIoHandler;

// The frames written, parsed.
inline std::vector<ossel_message::OsselMessage> Sent(const FakeIoHandler& io) {
  std::vector<ossel_message::OsselMessage> out;
  for (const std::string& frame : io.Frames()) out.emplace_back().ParseFromString(frame);
  return out;
}

// A message from the modem, handed to the server as the reader would.
inline pw::Status Deliver(FakeIoHandler& io, const ossel_message::OsselMessage& message) {
  return io.Deliver(message.SerializeAsString());
}

// `on_send` sees every message written once it is kept, from inside the write (as a modem that
// answers at once), and may deliver an answer.
inline void OnSend(FakeIoHandler& io,
                   std::function<void(const ossel_message::OsselMessage&)> on_send) {
  io.set_send_hook([on_send = std::move(on_send)](std::string_view frame) {
    ossel_message::OsselMessage sent;
    sent.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
    on_send(sent);
    return pw::OkStatus();
  });
}

// The modem's answer to `request`: its token, the given result.
inline ossel_message::OsselMessage ResponseTo(const ossel_message::OsselMessage& request,
                                              int result) {
  ossel_message::OsselMessage response;
  response.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  response.set_message_id(request.message_id());
  if (request.has_token()) response.set_token(request.token());
  response.set_result(static_cast<ossel_message::OsselResult>(result));
  return response;
}

}  // namespace norrel_modem::kesto::testing
