#include "store/stack/fetch_request.h"

#include "store/stack/entity_description.h"
#include "store/stack/sqlite_connection.h"

namespace tolvane {

bool conditionHolds(const FetchCondition& condition, const StoredValue& value) {
    switch (condition.op) {
        case FetchCondition::Op::equal:
            if (isNull(condition.value)) return isNull(value);
            return !isNull(value) && value == condition.value;
        case FetchCondition::Op::isNil:
            return isNull(value);
        case FetchCondition::Op::notNil:
            return !isNull(value);
        case FetchCondition::Op::hasPrefix: {
            const auto* text = std::get_if<std::string>(&value);
            const auto* prefix = std::get_if<std::string>(&condition.value);
            return text != nullptr && prefix != nullptr && text->starts_with(*prefix);
        }
    }
    return false;
}

bool allConditionsHold(const std::vector<FetchCondition>& conditions, const std::vector<StoredValue>& values) {
    for (const auto& condition : conditions) {
        if (!conditionHolds(condition, values.at(condition.property))) return false;
    }
    return true;
}

bool storedValueLess(const StoredValue& a, const StoredValue& b) {
    auto rank = [](const StoredValue& v) { return isNull(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1; };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) return ra < rb;
    if (ra == 0) return false;
    if (ra == 2) return std::get<std::string>(a) < std::get<std::string>(b);
    auto number = [](const StoredValue& v) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        return std::get<double>(v);
    };
    return number(a) < number(b);
}

SqlFilter sqlFilter(const FetchRequest& request) {
    SqlFilter filter;
    for (const auto& condition : request.conditions) {
        const std::string column = quoteIdentifier(request.entity->property(condition.property).name);
        std::string term;
        switch (condition.op) {
            case FetchCondition::Op::equal:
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
            case FetchCondition::Op::hasPrefix:
                // Byte-wise prefix, with no pattern characters to escape.
                term = "substr(CAST(" + column + " AS BLOB), 1, length(CAST(? AS BLOB))) = CAST(? AS BLOB)";
                filter.parameters.push_back(condition.value);
                filter.parameters.push_back(condition.value);
                break;
        }
        filter.clause += filter.clause.empty() ? " WHERE " : " AND ";
        filter.clause += term;
    }
    return filter;
}

}  // namespace tolvane
