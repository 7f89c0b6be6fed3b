#pragma once

#include "common/json_value.h"
#include "support/test_backend/http_request.h"
#include "support/test_backend/scenario.h"
#include "support/test_backend/test_backend.h"

// Readers of the JSON run configuration's parts. Bytes are given as "body" (UTF-8 text) or
// "bodyBase64"; durations as "delayMs". A value of another kind, or an unknown name, throws.
namespace test_backend {

// {"name": "value", ...} or [["name", "value"], ...] (the latter keeps repeated names).
Headers headersFromJson(const Json& j);
// The entry's "body" or "bodyBase64"; empty when neither is there.
QByteArray bodyFromJson(const Json& entry, const char* key = "body");
// {"addresses": ["127.0.0.1"], "tls": true, "port": 0}
TestBackend::Listener listenerFromJson(const Json& j);
// {"raw": "…"} or {"status": 200, "headers": …, "body": …} or {"status": 200, "chunks": ["…"]}
// or {"generated": 8388608}; each may add "delayMs".
Reply replyFromJson(const Json& j);
// {"delayMs": 0, "cutAfter": 10, "stallAfter": 10, "keepOpen": false, "hang": false, "skipBody": false}
Delivery deliveryFromJson(const Json& j);
// {"match": {"address", "port", "serverName", "path", "ordinal"}, "once": false,
//  "admission": "serve|refuse|hang|close|holdHandshake",
//  "certificate": {"kind": "leaf|leafForName|expiredLeaf|selfSigned", "name": "…"},
//  "reply": {…}, "delivery": {…}}
Rule ruleFromJson(const Json& j);
// {"address": …, "serverName": …, "kind": …, "name": …}: a standing certificate rule.
Rule certificateRuleFromJson(const Json& j);

}  // namespace test_backend
