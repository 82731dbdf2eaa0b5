#include "rules/host_calls.h"

namespace {
const RulesHost NoHost = {};
}

const RulesHost* BoundHost = &NoHost;

void BindRulesHost(const RulesHost* host) { BoundHost = host ? host : &NoHost; }
