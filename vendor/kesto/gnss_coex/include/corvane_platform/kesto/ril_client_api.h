#pragma once

// The entry points of the modem vendor's RIL client library ("libkestoril-client.so"), which the
// daemon loads at run time. A response carries the hint its request was sent with.
extern "C" {

typedef void (*RilClientResponseCallback)(unsigned int request, int status, void* data,
                                          unsigned long length, unsigned int hint);
typedef void (*RilClientUnsolicitedCallback)(unsigned int id, void* data, unsigned long length,
                                             unsigned int hint);

typedef void* (*RilcOpenFunction)();
typedef void* (*RilcOpenV2Function)(const char* name);
typedef int (*RilcCloseFunction)(void* handle);
typedef int (*RilcReconnectFunction)(void* handle);
typedef int (*RilcRegisterUnsolicitedHandlerFunction)(void* handle,
                                                      RilClientUnsolicitedCallback callback);
typedef int (*RilcSendFunction)(void* handle, unsigned int request, void* data,
                                unsigned long length, RilClientResponseCallback callback,
                                unsigned int hint);
typedef int (*RilcSetIndicationFilterFunction)(void* handle, int* filter, unsigned long size);
}
