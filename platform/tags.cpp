/*
 * Walks the list up to TAG_DONE; the first match wins, null gives fallback.
 */
#include "platform/tags.h"

uintptr_t GetTagValue(const TagItem* list, uint32_t tag, uintptr_t fallback) {
  for (const TagItem* t = list; t && t->ti_Tag != TAG_DONE; ++t) {
    if (t->ti_Tag == tag) return t->ti_Data;
  }
  return fallback;
}
