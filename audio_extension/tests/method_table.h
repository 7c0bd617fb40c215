#pragma once

// The table of every method of the eight interfaces: how a client calls it, the request words a
// peer receives, the call as the implementation records it and the result the caller gets. The
// simulated-process suites and the suite between two real processes run the same rows.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace audio_ext_test {

struct Outcome {
  std::string status;
  std::string result;   // the caller's result variable after the call
  std::string initial;  // the same variable before the call
};

// Calls a proxy method with a fresh result variable (when the method has one).
template <typename I, typename... P, typename... A>
Outcome Invoke(const std::shared_ptr<I>& proxy, ndk::ScopedAStatus (I::*method)(P...),
               const A&... args) {
  if constexpr (sizeof...(P) == sizeof...(A) + 1) {
    using Result = std::remove_pointer_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
    Result result{};
    const std::string initial = Describe(result);
    ndk::ScopedAStatus status = ((*proxy).*method)(args..., &result);
    return {Describe(status), Describe(result), initial};
  } else {
    ndk::ScopedAStatus status = ((*proxy).*method)(args...);
    return {Describe(status), "", ""};
  }
}

struct Client {
  Objects& proxies;
  std::shared_ptr<IRuntimeTuningCallback> callback;  // a local object of the client
};

struct Row {
  std::string method;
  transaction_code_t code;
  std::optional<Words> words;  // the request after the interface token; binders are not words
  std::function<Outcome(Client&)> call;
  std::string request;  // as the implementation records it
  std::string result;   // as the caller sees it on success
  bool oneway = false;
};

// Keeps test names readable.
inline void PrintTo(const Row& row, std::ostream* out) { *out << row.method; }

// Every row, in interface and code order.
const std::vector<Row>& MethodRows();

// The row's method as a test name ("IDcHandler_setAltEnabled").
inline std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.method;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

}  // namespace audio_ext_test
