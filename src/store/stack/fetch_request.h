#pragma once
// What a fetch asks for: the rows of one entity that meet every condition,
// optionally sorted and limited. The same conditions are evaluated in SQL
// (for stored rows) and in memory (for a context's unsaved objects), and the
// two readings agree: text compares by bytes, a missing value matches only
// `isNil`.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/stack/object_id.h"
#include "store/stack/stored_value.h"

namespace tolvane {

class EntityDescription;

struct FetchCondition {
    enum class Op {
        equal,      // property == value (a missing value never equals)
        isNil,      // property has no value
        notNil,     // property has a value
        hasPrefix,  // text property starts with the value
        isIn,       // property equals one of `values` (missing values and NULL members never match)
    };
    std::size_t property = 0;
    Op op = Op::equal;
    StoredValue value;
    std::vector<StoredValue> values;  // isIn only
};

struct SortDescriptor {
    std::size_t property = 0;
    bool ascending = true;
};

struct FetchRequest {
    const EntityDescription* entity = nullptr;
    std::vector<FetchCondition> conditions;  // all must hold
    std::vector<SortDescriptor> sort;        // in memory, stable; unsorted: stored rows by id, then unsaved ones
    std::size_t limit = 0;                   // 0: no limit

    explicit FetchRequest(const EntityDescription& e) : entity(&e) {}

    FetchRequest& where(std::size_t property, StoredValue value) {
        return add(property, FetchCondition::Op::equal, std::move(value));
    }
    FetchRequest& whereText(std::size_t property, std::string value) {
        return where(property, StoredValue(std::move(value)));
    }
    FetchRequest& whereBool(std::size_t property, bool value) {
        return where(property, StoredValue(std::int64_t{value ? 1 : 0}));
    }
    // A to-one relationship that points at `target`.
    FetchRequest& whereRelated(std::size_t property, const ObjectID& target) {
        return where(property, StoredValue(target.key));
    }
    // One look-up for many keys (say every uri of a page): the rows whose
    // text equals any of `values`. Any number of values; long lists are
    // read in slices.
    FetchRequest& whereTextIn(std::size_t property, const std::vector<std::string>& values) {
        auto& condition = add(property, FetchCondition::Op::isIn, {}).conditions.back();
        condition.values.reserve(values.size());
        for (const auto& value : values) condition.values.emplace_back(value);
        return *this;
    }
    // The rows whose property equals any of `values` (numbers or text).
    FetchRequest& whereIn(std::size_t property, std::vector<StoredValue> values) {
        add(property, FetchCondition::Op::isIn, {}).conditions.back().values = std::move(values);
        return *this;
    }
    FetchRequest& whereNil(std::size_t property) {
        return add(property, FetchCondition::Op::isNil, {});
    }
    FetchRequest& whereNotNil(std::size_t property) {
        return add(property, FetchCondition::Op::notNil, {});
    }
    FetchRequest& whereHasPrefix(std::size_t property, std::string prefix) {
        return add(property, FetchCondition::Op::hasPrefix, StoredValue(std::move(prefix)));
    }
    FetchRequest& sortedBy(std::size_t property, bool ascending = true) {
        sort.push_back({property, ascending});
        return *this;
    }
    FetchRequest& limitedTo(std::size_t count) {
        limit = count;
        return *this;
    }

private:
    FetchRequest& add(std::size_t property, FetchCondition::Op op, StoredValue value) {
        auto& condition = conditions.emplace_back();
        condition.property = property;
        condition.op = op;
        condition.value = std::move(value);
        return *this;
    }
};

// In-memory evaluation of one condition or all of them.
bool conditionHolds(const FetchCondition& condition, const StoredValue& value);
bool allConditionsHold(const std::vector<FetchCondition>& conditions, const std::vector<StoredValue>& values);
// "<" for sorting: nothing first, then numbers, then text by bytes.
bool storedValueLess(const StoredValue& a, const StoredValue& b);

// The WHERE clause (empty when there are no conditions) with its parameters.
// An isIn list is written with its distinct values, repeated up to the next
// power of two, so that lists of any length share a handful of prepared
// statements; it should hold at most kMaxInListValues of them (the store
// splits longer lists, see splitLongInLists).
struct SqlFilter {
    std::string clause;
    std::vector<StoredValue> parameters;
};
SqlFilter sqlFilter(const FetchRequest& request);

// " ORDER BY" the request's sort, then "id": the order a sorted fetch gives
// its stored rows (SQLite orders NULL, numbers, text by bytes as
// storedValueLess does, and a stable sort keeps stored rows in id order).
std::string sqlOrderBy(const FetchRequest& request);

// "<column> IN (?, ...)" over the values, written as the filter writes an
// isIn list (at most kMaxInListValues distinct values; "0" for none).
std::string sqlInListTerm(const std::string& column, const std::vector<StoredValue>& values,
                          std::vector<StoredValue>& parameters);

inline constexpr std::size_t kMaxInListValues = 512;

// The first text, in byte order, after every text that starts with
// `prefix`; none when there is no such text (the prefix is empty or all
// 0xFF bytes).
std::optional<std::string> prefixSuccessor(std::string prefix);

// The request as requests whose isIn lists hold at most kMaxInListValues
// distinct values each; their rows are disjoint and together are the
// request's rows (limit and sort aside). Nothing when no list is that long:
// the request is read as it is.
std::vector<FetchRequest> splitLongInLists(const FetchRequest& request);

}  // namespace tolvane
