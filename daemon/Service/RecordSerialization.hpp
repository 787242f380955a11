#pragma once
// The dictionaries in which scan and event records reach the app inside the snapshot
// reply: each record's own message form, from its one table of fields (RecordFields). Keys
// are the records' field names, with three exceptions: an app's catalogue signature is
// flattened into the app's dictionary (without its detection paths), an event's time
// travels as "timestampEpoch", and an MCP server's environment carries only its names,
// every value masked, as do the credentials in its command line and address
// (MCPServerRecord::masked). Optional fields without a value are left out.
#include "platform/core/PlistValue.hpp"
#include "Shared/Core/AIAppRecord.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/BrowserExtensionRecord.hpp"
#include "Shared/Core/MCPServerRecord.hpp"
#include "Shared/Core/TCCRecord.hpp"

namespace quorrin {

inline PlistValue::Dictionary asXPCDictionary(const AIAppRecord& record) { return record.dictionary(); }
inline PlistValue::Dictionary asXPCDictionary(const ActivityEventRecord& record) { return record.dictionary(); }
inline PlistValue::Dictionary asXPCDictionary(const MCPServerRecord& record) { return record.dictionary(); }
inline PlistValue::Dictionary asXPCDictionary(const BrowserExtensionRecord& record) { return record.dictionary(); }
inline PlistValue::Dictionary asXPCDictionary(const TCCRecord& record) { return record.dictionary(); }

}  // namespace quorrin
