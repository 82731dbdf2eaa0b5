/*
 * Holds each thread's bound host, replacing null with an all-null table.
 */
#include "rules/host_calls.h"

namespace {
const RulesHost NoHost = {};
}

thread_local const RulesHost* BoundHost = &NoHost;

void BindRulesHost(const RulesHost* host) { BoundHost = host ? host : &NoHost; }
