// Tag lists: the (tag, value) arrays that OpenWindowTagList and ObtainBestPenA
// take, ended by TAG_DONE. TagItem itself is exec's, shared with CreateNewProc.
#pragma once
#include <cstdint>
#include "messaging/exec.h"

constexpr uint32_t TAG_IGNORE = 1;  // this entry is skipped
constexpr uint32_t TAG_USER = 0x80000000u;

// The value of tag in list, or fallback when the list lacks it.
// Who calls: the services that read tag lists, while they read them.
uintptr_t GetTagValue(const TagItem* list, uint32_t tag, uintptr_t fallback);
