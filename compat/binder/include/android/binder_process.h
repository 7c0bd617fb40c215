// The binder thread pool of the calling process.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the pool: one thread, and more on demand up to the maximum (15 unless set).
void ABinderProcess_startThreadPool(void);
// The most pool threads the process runs. Threads already running stay.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// The calling thread serves transactions of its process until the process dies.
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}  // extern "C"
#endif
