// Binder NDK objects: classes, binders (local objects and proxies to other processes),
// transactions, weak references, death recipients and the identity of the calling process.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
  FIRST_CALL_TRANSACTION = 0x00000001,
  LAST_CALL_TRANSACTION = 0x00ffffff,
};

enum {
  // The call returns at once; the callee gets it queued after earlier one-way calls to the same
  // binder, and no reply is returned.
  FLAG_ONEWAY = 0x01,
  // Clear the transaction buffers once the call is done.
  FLAG_CLEAR_BUF = 0x20,
  // Private flag of vendor interfaces.
  FLAG_PRIVATE_VENDOR = 0x10000000,
};

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;

struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;

struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

// Hooks of a class. onCreate gets the args of AIBinder_new and returns the binder's user data;
// onDestroy gets that user data when the last strong reference of the binder goes.
typedef void* (*AIBinder_Class_onCreate)(void* args);
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Runs a transaction on the owner's side. The interface token has already been checked and
// skipped; the return value becomes the result of AIBinder_transact.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);

typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);

// Defines a class; classes are never freed. Returns null for a null descriptor or hook.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand);
// Transactions of this class then carry no interface token.
void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz);
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);
// Names of the transaction codes 1 to length (entry k names code k + 1), for diagnostics. The
// names are copied.
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length);
const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code);

// A new local binder of the calling process, with one strong reference.
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);
bool AIBinder_isRemote(const AIBinder* binder);
// False once the process that owns the binder has died.
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);
// Runs the class's dump hook on the owner's side (STATUS_OK when there is none).
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

// Death notices work on proxies only: a local binder gives STATUS_INVALID_OPERATION and a binder
// whose process is already gone STATUS_DEAD_OBJECT. Each successful link gets onBinderDied once
// when the owner dies and onUnlinked once when the link goes away (after onBinderDied, on
// AIBinder_unlinkToDeath, on AIBinder_DeathRecipient_delete, or when the proxy is released); a
// link that fails gets onUnlinked before AIBinder_linkToDeath returns.
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);

// The caller of the transaction this thread is serving, or this process outside a transaction.
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);
bool AIBinder_isHandlingTransaction(void);

void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// Ties a binder to a class. A local binder succeeds only with its own class; a proxy with a class
// whose descriptor is the remote object's descriptor (the first such class sticks).
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// The user data of a local binder; null for a proxy.
void* AIBinder_getUserData(AIBinder* binder);

// A new request parcel for the binder, starting with the interface token of its class. A binder
// without a class gives STATUS_INVALID_OPERATION.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Sends *in (always consumed, and set to null) and returns the reply in *out. Codes outside
// FIRST_CALL_TRANSACTION..LAST_CALL_TRANSACTION give STATUS_UNKNOWN_TRANSACTION. On failure *out
// is null.
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A new strong reference, or null once the last strong reference has gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak);
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs);

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);
AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Applies to links made after this call.
void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
// Unlinks every link of the recipient (each gets onUnlinked), then frees it.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

#ifdef __cplusplus
}  // extern "C"
#endif
