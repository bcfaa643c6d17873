/* The queue message every requester speaks with MIVArApp: 40 bytes,
 * little-endian, packed, the same on every queue. The record, the engine
 * commands and the encoding of the queue text are one declaration, shared by
 * the daemon and the data-access library. */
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

/* ---- The queue text ----
 * What a System V queue carries after its long type: the 36 bytes of
 * ProcessData field by field, then four bytes that carry nothing (zero). The
 * argument union is encoded as its WebCmd fields; the bus number overlays
 * their first four bytes little-endian, and the union's last byte goes as it
 * stands. A register value's bytes go as they stand too: a number is
 * little-endian in the record as on the queue, IPv4 address bytes keep their
 * network order. */
#include <cstring>

#include "MIVArByteOrder.h"

constexpr size_t MIVAR_TEXT_LEN = 40;
constexpr size_t MIVAR_TEXT_CMD = 0;
constexpr size_t MIVAR_TEXT_SOURCE = 2;
constexpr size_t MIVAR_TEXT_ARG = 4;
constexpr size_t MIVAR_TEXT_SEQUENCE_NO = 4;
constexpr size_t MIVAR_TEXT_COUNT = 5;
constexpr size_t MIVAR_TEXT_GROUP_ID = 6;
constexpr size_t MIVAR_TEXT_ENTRY0 = 7;
constexpr size_t MIVAR_TEXT_ENTRY_SIZE = 7;
constexpr size_t MIVAR_ENTRY_TYPE = 0;
constexpr size_t MIVAR_ENTRY_REGISTER = 1;
constexpr size_t MIVAR_ENTRY_STATUS = 2;
constexpr size_t MIVAR_ENTRY_VALUE = 3;
constexpr size_t MIVAR_ENTRY_VALUE_LEN = 4;
constexpr size_t MIVAR_TEXT_ARG_LEN = 32;
/* Status of the first register entry: the outcome a reply carries. */
constexpr size_t MIVAR_TEXT_REPLY_STATUS = MIVAR_TEXT_ENTRY0 + MIVAR_ENTRY_STATUS;

static_assert(MIVAR_TEXT_CMD == offsetof(ProcessData, Cmd));
static_assert(MIVAR_TEXT_SOURCE == offsetof(ProcessData, Source));
static_assert(MIVAR_TEXT_ARG == offsetof(ProcessData, Arg));
static_assert(MIVAR_TEXT_SEQUENCE_NO == MIVAR_TEXT_ARG + offsetof(WebCmd, SequenceNo));
static_assert(MIVAR_TEXT_COUNT == MIVAR_TEXT_ARG + offsetof(WebCmd, Count));
static_assert(MIVAR_TEXT_GROUP_ID == MIVAR_TEXT_ARG + offsetof(WebCmd, GroupId));
static_assert(MIVAR_TEXT_ENTRY0 == MIVAR_TEXT_ARG + offsetof(WebCmd, sRegdetails));
static_assert(MIVAR_TEXT_ENTRY_SIZE == sizeof(RegisterDetails));
static_assert(MIVAR_ENTRY_TYPE == offsetof(RegisterDetails, Type));
static_assert(MIVAR_ENTRY_REGISTER == offsetof(RegisterDetails, Register));
static_assert(MIVAR_ENTRY_STATUS == offsetof(RegisterDetails, Status));
static_assert(MIVAR_ENTRY_VALUE == offsetof(RegisterDetails, RegisterValue));
static_assert(MIVAR_ENTRY_VALUE_LEN == sizeof(RegisterValueUnion));
static_assert(MIVAR_TEXT_ARG_LEN == sizeof(ProcessArg));
static_assert(MIVAR_TEXT_ARG + MIVAR_TEXT_ARG_LEN == sizeof(ProcessData));
static_assert(MIVAR_TEXT_REPLY_STATUS + 4 == 13, "the reply status is record byte 13");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "register values are sent as held in memory");

inline void MivarEncodeMessageText(const ProcessData& data, uint8_t text[MIVAR_TEXT_LEN]) {
  std::memset(text, 0, MIVAR_TEXT_LEN);
  MivarPutLe16(text + MIVAR_TEXT_CMD, static_cast<uint16_t>(data.Cmd));
  MivarPutLe16(text + MIVAR_TEXT_SOURCE, static_cast<uint16_t>(data.Source));
  const WebCmd& w = data.Arg.sWebCmd;
  text[MIVAR_TEXT_SEQUENCE_NO] = w.SequenceNo;
  text[MIVAR_TEXT_COUNT] = w.Count;
  text[MIVAR_TEXT_GROUP_ID] = w.GroupId;
  for (size_t i = 0; i < MIVAR_MAX_REGISTER_ENTRIES; ++i) {
    uint8_t* e = text + MIVAR_TEXT_ENTRY0 + i * MIVAR_TEXT_ENTRY_SIZE;
    const RegisterDetails& r = w.sRegdetails[i];
    e[MIVAR_ENTRY_TYPE] = r.Type;
    e[MIVAR_ENTRY_REGISTER] = r.Register;
    e[MIVAR_ENTRY_STATUS] = r.Status;
    std::memcpy(e + MIVAR_ENTRY_VALUE, r.RegisterValue.DataValue, MIVAR_ENTRY_VALUE_LEN);
  }
  text[MIVAR_TEXT_ARG + MIVAR_TEXT_ARG_LEN - 1] = data.Arg.Raw[MIVAR_TEXT_ARG_LEN - 1];
}

inline void MivarDecodeMessageText(const uint8_t text[MIVAR_TEXT_LEN], ProcessData* data) {
  std::memset(data, 0, sizeof(*data));
  data->Cmd = static_cast<int16_t>(MivarGetLe16(text + MIVAR_TEXT_CMD));
  data->Source = static_cast<int16_t>(MivarGetLe16(text + MIVAR_TEXT_SOURCE));
  WebCmd& w = data->Arg.sWebCmd;
  w.SequenceNo = text[MIVAR_TEXT_SEQUENCE_NO];
  w.Count = text[MIVAR_TEXT_COUNT];
  w.GroupId = text[MIVAR_TEXT_GROUP_ID];
  for (size_t i = 0; i < MIVAR_MAX_REGISTER_ENTRIES; ++i) {
    const uint8_t* e = text + MIVAR_TEXT_ENTRY0 + i * MIVAR_TEXT_ENTRY_SIZE;
    RegisterDetails& r = w.sRegdetails[i];
    r.Type = e[MIVAR_ENTRY_TYPE];
    r.Register = e[MIVAR_ENTRY_REGISTER];
    r.Status = e[MIVAR_ENTRY_STATUS];
    std::memcpy(r.RegisterValue.DataValue, e + MIVAR_ENTRY_VALUE, MIVAR_ENTRY_VALUE_LEN);
  }
  data->Arg.Raw[MIVAR_TEXT_ARG_LEN - 1] = text[MIVAR_TEXT_ARG + MIVAR_TEXT_ARG_LEN - 1];
}
#endif

#endif
