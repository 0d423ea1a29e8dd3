/*
 * Evaluates fetch conditions in two ways that must stay in step: conditionHolds and
 * storedValueLess judge values in memory, while sqlFilter and sqlOrderBy write the same conditions
 * and order as SQL text, with parameters pushed in placeholder order. isIn lists are cleaned by
 * distinctValues and padded to a power of two by inListTerm. Beforehand, splitLongInLists breaks a
 * request whose list has more than kMaxInListValues distinct values into requests that each fit.
 * hasPrefix becomes a byte range bounded by prefixSuccessor, so an index on the column can serve
 * it.
 */
#include "store/stack/fetch_request.h"

#include <algorithm>

#include "store/stack/entity_description.h"
#include "store/stack/sqlite_connection.h"

namespace tolvane {

bool conditionHolds(const FetchCondition& condition, const StoredValue& value) {
    switch (condition.op) {
        case FetchCondition::Op::equal:
            // A NULL condition value makes equal act as isNil, matching the IS NULL that sqlFilter
            // writes for it.
            if (isNull(condition.value)) return isNull(value);
            return !isNull(value) && value == condition.value;
        case FetchCondition::Op::isNil:
            return isNull(value);
        case FetchCondition::Op::notNil:
            return !isNull(value);
        case FetchCondition::Op::hasPrefix: {
            const auto* text = std::get_if<std::string>(&value);
            const auto* prefix = std::get_if<std::string>(&condition.value);
            // A non-text value or prefix fails, just as sqlFilter writes "0" for a non-text
            // prefix.
            return text != nullptr && prefix != nullptr && text->starts_with(*prefix);
        }
        case FetchCondition::Op::isIn:
            if (isNull(value)) return false;
            // Membership uses variant ==, which compares alternatives first, so an integer 1 does
            // not match a real 1.0 here.
            return std::find(condition.values.begin(), condition.values.end(), value) != condition.values.end();
    }
    return false;
}

bool allConditionsHold(const std::vector<FetchCondition>& conditions, const std::vector<StoredValue>& values) {
    for (const auto& condition : conditions) {
        // .at throws if a condition names a property past the row's values.
        if (!conditionHolds(condition, values.at(condition.property))) return false;
    }
    return true;
}

bool storedValueLess(const StoredValue& a, const StoredValue& b) {
    // Ranks NULL 0, numbers 1 and text 2; across ranks the rank decides, so NULL comes before 7,
    // which comes before "a".
    auto rank = [](const StoredValue& v) { return isNull(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1; };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) return ra < rb;
    // Two NULLs are equivalent: neither comes before the other.
    if (ra == 0) return false;
    if (ra == 2) return std::get<std::string>(a) < std::get<std::string>(b);
    auto number = [](const StoredValue& v) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        return std::get<double>(v);
    };
    // Integers and reals compare as doubles, so int64 3 comes before real 3.5.
    return number(a) < number(b);
}

namespace {

// The list's values without NULLs (which match nothing) or repeats, in
// their first order.
std::vector<StoredValue> distinctValues(const std::vector<StoredValue>& values) {
    std::vector<StoredValue> distinct;
    distinct.reserve(values.size());
    std::vector<const StoredValue*> sorted;
    sorted.reserve(values.size());
    for (const auto& value : values) {
        if (!isNull(value)) sorted.push_back(&value);
    }
    // A stable sort keeps equal values in input order, so the first of each run is its earliest
    // occurrence, and its index is recovered by pointer difference from values.data(). For [b,
    // NULL, a, b], sorted is a(2), b(0), b(3), so indexes 2 and 0 are kept and the result is [b,
    // a].
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::vector<bool> keep(values.size(), false);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i == 0 || !(*sorted[i] == *sorted[i - 1])) keep[static_cast<std::size_t>(sorted[i] - values.data())] = true;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (keep[i]) distinct.push_back(values[i]);
    }
    return distinct;
}

// Smallest power of two not below n: 0 and 1 give 1, 5 gives 8, 8 gives 8.
std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size *= 2;
    return size;
}

// "<column> IN (?, ...)" with the list's distinct values, padded with the
// last one (which changes nothing but the text's length); a list with no
// value matches nothing.
std::string inListTerm(const std::string& column, const std::vector<StoredValue>& values,
                       std::vector<StoredValue>& parameters) {
    const auto distinct = distinctValues(values);
    // "0" is false in SQL, so the term matches no row while the clause stays well formed.
    if (distinct.empty()) return std::string(1, '0');
    const std::size_t slots = nextPowerOfTwo(distinct.size());
    std::string term = column + " IN (";
    for (std::size_t i = 0; i < slots; ++i) {
        term += i == 0 ? "?" : ", ?";
        // Slots past the distinct values repeat the last one: three values x, y, z give four ?
        // bound to x, y, z, z.
        parameters.push_back(distinct[std::min(i, distinct.size() - 1)]);
    }
    term += ")";
    return term;
}

}  // namespace

std::string sqlInListTerm(const std::string& column, const std::vector<StoredValue>& values,
                          std::vector<StoredValue>& parameters) {
    return inListTerm(column, values, parameters);
}

std::string sqlOrderBy(const FetchRequest& request) {
    std::string order = " ORDER BY ";
    for (const auto& descriptor : request.sort) {
        order += quoteIdentifier(request.entity->property(descriptor.property).name);
        order += descriptor.ascending ? " ASC, " : " DESC, ";
    }
    // "id" always ends the order as a tie-breaker, so with no sort descriptors the clause is just
    // ORDER BY "id". Sorting by name descending gives the quoted name DESC, then "id".
    return order + "\"id\"";
}

std::optional<std::string> prefixSuccessor(std::string prefix) {
    while (!prefix.empty()) {
        // Read as unsigned, so the 0xFF test holds where char is signed. A trailing 0xFF cannot
        // grow, so it is dropped and the byte before it is raised: "ab" gives "ac", and "a"
        // followed by 0xFF gives "b".
        auto last = static_cast<unsigned char>(prefix.back());
        if (last != 0xFF) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        prefix.pop_back();
    }
    return std::nullopt;
}

std::vector<FetchRequest> splitLongInLists(const FetchRequest& request) {
    for (std::size_t c = 0; c < request.conditions.size(); ++c) {
        const auto& condition = request.conditions[c];
        // The raw size is checked first to skip the distinctValues work on short lists; a long
        // list with repeats can still fit once it is reduced.
        if (condition.op != FetchCondition::Op::isIn || condition.values.size() <= kMaxInListValues) continue;
        const auto distinct = distinctValues(condition.values);
        if (distinct.size() <= kMaxInListValues) continue;
        std::vector<FetchRequest> parts;
        // Slices of the distinct values: 1200 of them give parts of 512, 512 and 176, which are
        // disjoint because no value repeats.
        for (std::size_t start = 0; start < distinct.size(); start += kMaxInListValues) {
            FetchRequest part = request;
            const auto end = std::min(distinct.size(), start + kMaxInListValues);
            part.conditions[c].values.assign(distinct.begin() + static_cast<std::ptrdiff_t>(start),
                                             distinct.begin() + static_cast<std::ptrdiff_t>(end));
            // Another long list in the same request is split in turn.
            auto pieces = splitLongInLists(part);
            // An empty result from the recursive call means this part has no other long list, so
            // it stands as it is; otherwise its pieces replace it.
            if (pieces.empty()) {
                parts.push_back(std::move(part));
            } else {
                for (auto& piece : pieces) parts.push_back(std::move(piece));
            }
        }
        // Only the first long list is split at this level; the recursion handles the rest, and it
        // skips condition c because that list now fits.
        return parts;
    }
    // Empty tells the caller to run the original request unchanged.
    return {};
}

SqlFilter sqlFilter(const FetchRequest& request) {
    SqlFilter filter;
    for (const auto& condition : request.conditions) {
        const std::string column = quoteIdentifier(request.entity->property(condition.property).name);
        std::string term;
        switch (condition.op) {
            case FetchCondition::Op::equal:
                // No parameter is bound for NULL: = NULL never matches in SQL, so IS NULL is
                // written instead, which agrees with conditionHolds.
                if (isNull(condition.value)) {
                    term = column + " IS NULL";
                } else {
                    term = column + " = ?";
                    filter.parameters.push_back(condition.value);
                }
                break;
            case FetchCondition::Op::isNil:
                term = column + " IS NULL";
                break;
            case FetchCondition::Op::notNil:
                term = column + " IS NOT NULL";
                break;
            case FetchCondition::Op::hasPrefix: {
                // A range of the column's byte order, so an index on it is
                // used: text starting with the prefix is at least the prefix
                // and below its successor (no pattern characters at all).
                const auto* prefix = std::get_if<std::string>(&condition.value);
                if (prefix == nullptr) {
                    // "0" matches nothing, as conditionHolds rejects a non-text prefix.
                    term = "0";
                    break;
                }
                term = "(" + column + " >= ?";
                filter.parameters.push_back(condition.value);
                if (auto below = prefixSuccessor(*prefix)) {
                    term += " AND " + column + " < ?";
                    filter.parameters.emplace_back(std::move(*below));
                } else {
                    // With no successor there is no upper bound, so typeof keeps only text rows,
                    // since in memory only a string can have a prefix.
                    term += " AND typeof(" + column + ") = 'text'";
                }
                term += ")";
                break;
            }
            case FetchCondition::Op::isIn:
                term = inListTerm(column, condition.values, filter.parameters);
                break;
        }
        // Terms are joined by AND after a leading WHERE, so a request with no conditions leaves
        // the clause empty.
        filter.clause += filter.clause.empty() ? " WHERE " : " AND ";
        filter.clause += term;
    }
    return filter;
}

}  // namespace tolvane
