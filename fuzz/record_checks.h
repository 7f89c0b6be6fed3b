#pragma once

#include <optional>
#include <string>

#include "common/record.h"
#include "fuzz_support.h"

namespace fuzz {

// Reads a record from `value`; one that is read must be written and read again to an equal
// record with the same hash. None when the record is refused, which must be a RecordError.
template <typename R>
std::optional<R> readsBack(const Json& value) {
    R first;
    try {
        first = record::fromJson<R>(value);
    } catch (const RecordError&) {
        return std::nullopt;
    }
    const Json written = record::toJson(first);
    const std::string name(record::Schema<R>::name);
    R again;
    try {
        again = record::fromJson<R>(written);
    } catch (const RecordError& error) {
        fail("the written record reads", __FILE__, __LINE__, name + " written as " + written.dump() + " is refused: " + error.what());
    }
    FUZZ_CHECK(again == first, name + " read from " + value.dump() + " reads back as " + record::textOf(again).toStdString() +
                                   ", not " + record::textOf(first).toStdString());
    FUZZ_CHECK(record::hashOf(again) == record::hashOf(first), name + ": equal records, different hashes: " + written.dump());
    return first;
}

}  // namespace fuzz
