// Two-way calls between two simulated processes: a client proxy sends a parcel, a pool thread of
// the server reads it and answers, the client reads the reply.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <benchmark/benchmark.h>
#include <binder_sim/process.h>

#include <cstdint>
#include <vector>

namespace {

binder_status_t Echo(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status != STATUS_OK) return status;
  std::vector<int8_t> bytes;
  status = AParcel_readByteArray(in, &bytes, [](void* data, int32_t length, int8_t** buffer) {
    if (length < 0) return false;
    auto* vec = static_cast<std::vector<int8_t>*>(data);
    vec->resize(static_cast<size_t>(length));
    *buffer = vec->data();
    return true;
  });
  if (status != STATUS_OK) return status;
  return AParcel_writeInt32(out, value + static_cast<int32_t>(bytes.size()));
}

AIBinder_Class* EchoClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "corvane.bench.IEcho", [](void* args) { return args; }, [](void*) {}, Echo);
  return clazz;
}

void BM_TwoWayCall(benchmark::State& state) {
  auto server = binder_sim::CreateProcess(100, 1000);
  auto client = binder_sim::CreateProcess(200, 2000);
  binder_sim::RunAs(server, [] {
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    ABinderProcess_startThreadPool();
    ndk::SpAIBinder object(AIBinder_new(EchoClass(), nullptr));
    AServiceManager_addService(object.get(), "corvane.bench.echo");
  });
  std::vector<int8_t> payload(static_cast<size_t>(state.range(0)), 7);
  binder_sim::RunAs(client, [&] {
    ndk::SpAIBinder proxy = binder_sim::GetService("corvane.bench.echo");
    AIBinder_associateClass(proxy.get(), EchoClass());
    for (auto _ : state) {
      AParcel* in = nullptr;
      AIBinder_prepareTransaction(proxy.get(), &in);
      AParcel_writeInt32(in, 1);
      AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
      AParcel* out = nullptr;
      if (AIBinder_transact(proxy.get(), 1, &in, &out, FLAG_PRIVATE_VENDOR) != STATUS_OK) {
        state.SkipWithError("transaction failed");
        break;
      }
      int32_t value = 0;
      AParcel_readInt32(out, &value);
      benchmark::DoNotOptimize(value);
      AParcel_delete(out);
    }
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  binder_sim::KillProcess(client);
  binder_sim::KillProcess(server);
}
BENCHMARK(BM_TwoWayCall)->Arg(0)->Arg(4096)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
