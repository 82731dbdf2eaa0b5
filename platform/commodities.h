// commodities: a broker gives a program a name, a title and a description
// in the commodity controller (stakko-cx) and takes its commands. Each broker
// is an object on the session bus; the controller lists them and sends kill,
// disable and enable, which arrive on the broker's port as CxMsgs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/exec.h"

constexpr uint8_t NB_VERSION = 5;

struct NewBroker {
  uint8_t nb_Version;         // input: NB_VERSION
  const char* nb_Name;        // input: shown and matched by the controller
  const char* nb_Title;       // input: shown
  const char* nb_Descr;       // input: shown
  int16_t nb_Unique;          // input: 0 = brokers of the same name allowed
  int16_t nb_Flags;           // input: 0 = no show/hide commands
  int8_t nb_Pri;              // input: priority, shown in the list
  MsgPort* nb_Port;           // input: where the broker's messages arrive
  int16_t nb_ReservedChannel; // input: 0
};

// nb_Unique bits: NBU_UNIQUE refuses a second broker of one name (one in
// the controller's list, and of two made at the same moment the bus's name
// request lets one through); NBU_NOTIFY is accepted and changes nothing.
constexpr int16_t NBU_DUPLICATE = 0;
constexpr int16_t NBU_UNIQUE = 1;
constexpr int16_t NBU_NOTIFY = 2;

// What CxBroker writes into its error slot.
constexpr int32_t CBERR_OK = 0;
constexpr int32_t CBERR_SYSERR = 1;   // no bus, no memory, bad record
constexpr int32_t CBERR_DUP = 2;      // NBU_UNIQUE and the name is taken
constexpr int32_t CBERR_VERSION = 3;  // nb_Version above NB_VERSION

struct CxObj;

// Message types and the commands of CXM_COMMAND messages.
constexpr uint32_t CXM_IEVENT = 0x20;
constexpr uint32_t CXM_COMMAND = 0x40;
constexpr int32_t CXCMD_DISABLE = 15;
constexpr int32_t CXCMD_ENABLE = 17;
constexpr int32_t CXCMD_KILL = 23;

// What arrives on nb_Port; reply it with ReplyMsg, after which the layer
// frees it (also after DeleteCxObj; one still queued when its port is
// deleted is freed then).
struct CxMsg {
  Message cxm_Message;
  uint32_t cxm_Type;  // output: CXM_COMMAND
  int32_t cxm_ID;     // output: the command
};

// A broker, inactive until ActivateCxObj, or null (no bus, no memory, or a
// unique name already taken when nb_Unique asks for it). error may be null.
// Who calls: a program's set-up, from the task that owns nb_Port.
CxObj* CxBroker(const NewBroker* nb, int32_t* error);
// Activates (1) or deactivates (0) it; returns the previous state. Called
// by set-up, and by a program that acts on CXCMD_DISABLE/ENABLE. Only shown
// in the list: commands reach an inactive broker too.
int32_t ActivateCxObj(CxObj* broker, int32_t activate);
// Removes the broker from the bus; nothing more is sent to its port after
// it returns (messages already queued stay there). null does nothing.
// Called by tear-down, before the port is emptied and deleted.
void DeleteCxObj(CxObj* broker);
// The type and the command of a broker message (0 for null).
uint32_t CxMsgType(const CxMsg* message);
int32_t CxMsgID(const CxMsg* message);

// --- the controller's side -----------------------------------------------
// One broker as the bus describes it.
struct BrokerEntry {
  std::string busName;  // output: where it is reached
  std::string name;     // output: nb_Name
  std::string title;    // output: nb_Title
  std::string descr;    // output: nb_Descr
  int32_t pri = 0;      // output: nb_Pri
  bool active = false;  // output: ActivateCxObj's state
  uint32_t pid = 0;     // output: the process that owns it, 0 when unknown
  bool answered = true; // output: false when it did not answer (its program
                        // stopped or hung): only busName, pid and why are known
  std::string why;      // output: why it did not answer
};

// Called by the controller (and by CxBroker for NBU_UNIQUE): every broker
// on the session bus, sorted by name, then pid, then bus name; one that
// does not answer within 5 s is listed with answered false and no name.
// false when no bus is reachable (out is then empty).
bool ListBrokers(std::vector<BrokerEntry>* out);
// Called by the controller: sends command id to the broker at busName;
// true once it is queued on the broker's port, else false with the
// reason in why (may be null).
bool SendBrokerCommand(const char* busName, int32_t id, std::string* why);
