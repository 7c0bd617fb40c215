#include "pw_status/status.h"

extern "C" const char* pw_StatusString(pw_Status status) {
  switch (status) {
    case PW_STATUS_OK:
      return "OK";
    case PW_STATUS_CANCELLED:
      return "CANCELLED";
    case PW_STATUS_UNKNOWN:
      return "UNKNOWN";
    case PW_STATUS_INVALID_ARGUMENT:
      return "INVALID_ARGUMENT";
    case PW_STATUS_DEADLINE_EXCEEDED:
      return "DEADLINE_EXCEEDED";
    case PW_STATUS_NOT_FOUND:
      return "NOT_FOUND";
    case PW_STATUS_ALREADY_EXISTS:
      return "ALREADY_EXISTS";
    case PW_STATUS_PERMISSION_DENIED:
      return "PERMISSION_DENIED";
    case PW_STATUS_RESOURCE_EXHAUSTED:
      return "RESOURCE_EXHAUSTED";
    case PW_STATUS_FAILED_PRECONDITION:
      return "FAILED_PRECONDITION";
    case PW_STATUS_ABORTED:
      return "ABORTED";
    case PW_STATUS_OUT_OF_RANGE:
      return "OUT_OF_RANGE";
    case PW_STATUS_UNIMPLEMENTED:
      return "UNIMPLEMENTED";
    case PW_STATUS_INTERNAL:
      return "INTERNAL";
    case PW_STATUS_UNAVAILABLE:
      return "UNAVAILABLE";
    case PW_STATUS_DATA_LOSS:
      return "DATA_LOSS";
    case PW_STATUS_UNAUTHENTICATED:
      return "UNAUTHENTICATED";
  }
  return "INVALID STATUS";
}
