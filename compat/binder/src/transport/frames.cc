/*
 * Gives each incoming frame its meaning by who reads the connection, and tells the reader whether
 * to read on, stop with an answer, or end the connection. A connection must greet before anything
 * else. After that, calls go to HandleTransaction, a reply fills the waiting thread's Inbound,
 * releases go to the object table, and a goodbye ends reading.
 */
#include "transport/frames.h"

#include <android/binder_ibinder.h>

#include "transport/dispatch.h"
#include "transport/flatten.h"
#include "transport/objects.h"

namespace binder_internal {

using binder_wire::Type;

Next OnFrame(Inbound& in, binder_wire::Message& message) {
  Conn& conn = *in.conn;
  // Until the greeting is read, only a hello or a channel frame is accepted; a second greeting
  // ends the connection below.
  if (!conn.greeted && message.type != Type::kHello && message.type != Type::kChannel) {
    return Next::kEnd;  // the peer names itself first
  }
  const bool main = in.read_by == ReadBy::kReader;
  switch (message.type) {
    case Type::kHello:
    case Type::kChannel:
      if (conn.greeted) return Next::kEnd;
      // The waiting thread opened this channel itself, so the hello is checked against the peer it
      // already knows, or fills that peer in.
      if (in.read_by == ReadBy::kWaitingThread) {
        if (!Peers::Get().GreetOpened(conn, message, &in.peer)) return Next::kEnd;
      } else {
        in.peer = Peers::Get().Greet(in.conn, message);
        if (in.peer == nullptr) return Next::kEnd;
        if (message.type == Type::kChannel) {
          // This thread serves the channel from now on.
          conn.channel = true;
          in.read_by = ReadBy::kServingThread;
        }
      }
      conn.greeted = true;
      return Next::kMore;
    case Type::kTransaction:
      // Only two-way calls travel on a channel.
      if (!main && (message.flags & FLAG_ONEWAY) != 0) return Next::kEnd;
      HandleTransaction(in.conn, in.peer, message, in.read_by);
      return Next::kMore;
    case Type::kReply:
      if (main) {
        // Nobody waits for a reply on a main connection: a call given up on; its objects go back.
        ReleaseUnread(message.parcel, in.peer);
        return Next::kMore;
      }
      // A reply is only taken by the thread that waits for it, and only for the call it waits on.
      if (in.read_by != ReadBy::kWaitingThread || message.transaction_id != in.awaited) {
        return Next::kEnd;
      }
      // A positive status is not one the peer may send, so it reads as STATUS_BAD_VALUE (3 becomes
      // STATUS_BAD_VALUE); zero and negative values pass as they are.
      in.status = message.status > 0 ? STATUS_BAD_VALUE : message.status;
      if (in.status == STATUS_OK) {
        in.reply = Unflatten(message.parcel, in.peer);
        if (in.reply == nullptr) in.status = STATUS_BAD_VALUE;
      }
      return Next::kAnswered;
    case Type::kRelease:
      if (!main) return Next::kEnd;
      ObjectTable::Get().Release(message.object, in.peer->name, message.count);
      return Next::kMore;
    case Type::kBye:
      // Marking the main connection closing lets its reader drop just this connection instead of
      // declaring the peer dead.
      if (main) conn.closing = true;
      return Next::kEnd;
  }
  return Next::kEnd;
}

}  // namespace binder_internal
