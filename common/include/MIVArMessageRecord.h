/* The queue message every requester speaks with MIVArApp: 40 bytes,
 * little-endian, packed, the same on every queue. The daemon and the
 * data-access library each encode it with their own functions; the record and
 * the engine commands are one declaration. */
#ifndef MIVAR_MESSAGE_RECORD_H
#define MIVAR_MESSAGE_RECORD_H

#include <stdint.h>

#define MIVAR_RECORD_PACKED __attribute__((packed))

/* ---- The queue message (40 bytes, little-endian, packed) ---- */

typedef union __RegisterValue {
  int16_t Value;
  uint8_t DataValue[4]; /* IPv4 registers 87 to 89: address bytes in network order */
} MIVAR_RECORD_PACKED RegisterValueUnion;

typedef struct __RegisterDetails {
  uint8_t Type; /* kind of value; 0 for a number */
  uint8_t Register;
  uint8_t Status; /* 0 in requests; the outcome in replies */
  RegisterValueUnion RegisterValue;
} MIVAR_RECORD_PACKED RegisterDetails;

#define MIVAR_MAX_REGISTER_ENTRIES 4

typedef struct __WebCmd {
  uint8_t SequenceNo;
  uint8_t Count; /* entries in use, 0 to 4 */
  uint8_t GroupId;
  RegisterDetails sRegdetails[MIVAR_MAX_REGISTER_ENTRIES];
} MIVAR_RECORD_PACKED WebCmd;

typedef union __ProcessArg {
  int32_t BusNumber;
  WebCmd sWebCmd;
  uint8_t Raw[32]; /* the union spans 32 bytes; the last carries nothing */
} MIVAR_RECORD_PACKED ProcessArg;

typedef struct __ProcessData {
  int16_t Cmd;    /* ENGINE_COMMAND */
  int16_t Source; /* REQUEST_SOURCE */
  ProcessArg Arg;
} MIVAR_RECORD_PACKED ProcessData;

typedef struct __MivarMessage {
  int32_t Type; /* message type on the queue; 1 */
  ProcessData Data;
} MIVAR_RECORD_PACKED MivarMessage;

/* Engine commands (values of Cmd). */
typedef enum {
  SYSTEM_REBOOT = 1,
  PROCESS_FWU = 2,
  PROCESS_SET_REQUEST = 3,
  PROCESS_BREVIKCAL = 4,
  PROCESS_CALIBRATION = 5,
  PROCESS_FWU_USB = 6,
  PROCESS_FWU_WEB = 7,
  PROCESS_GET_REQUEST = 8,
  PROCESS_FACTORY_RESET = 9,
  INSTALL_CERTIFICATE_FOUND = 10,
  UPDATE_IP_SETTINGS = 11,
  PERFORM_FIRMWARE_UPDATE = 12,
  PERFORM_MIVAR_SELFTEST = 13,
  SET_DATE_AND_TIME = 14,
  GET_HOME_PAGE_REQUEST = 15,
  THREAD_BUSY = 16,
  RESET_GROUP_CMD = 17
} ENGINE_COMMAND;

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(RegisterDetails) == 7, "RegisterDetails is 7 bytes");
static_assert(offsetof(RegisterDetails, Status) == 2, "status at entry byte 2");
static_assert(offsetof(RegisterDetails, RegisterValue) == 3, "value at entry byte 3");
static_assert(sizeof(WebCmd) == 31, "WebCmd is 31 bytes");
static_assert(offsetof(WebCmd, sRegdetails) == 3, "entries from byte 3");
static_assert(sizeof(ProcessArg) == 32, "the argument union is 32 bytes");
static_assert(sizeof(ProcessData) == 36, "ProcessData is 36 bytes");
static_assert(offsetof(ProcessData, Arg) == 4, "argument at byte 4");
static_assert(sizeof(MivarMessage) == 40, "MivarMessage is 40 bytes");
static_assert(offsetof(MivarMessage, Data) == 4, "ProcessData at byte 4");
#endif

#endif
