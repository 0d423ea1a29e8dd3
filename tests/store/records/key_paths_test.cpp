// The two key-path readers of replies live in one program: the sign-in
// replies' one maps a key over lists (the service envelope's convention),
// the records' one follows objects only. Each keeps its own behaviour when
// both are linked in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/signin/signin_replies.h"
#include "store/records/api_response_object.h"

namespace tolvane {
namespace {

using nlohmann::json;

TEST(KeyPaths, SignInAndRecordReadersKeepTheirOwnRulesInOneProgram) {
    const json reply{{"P", json::array({{{"Problems", {"a"}}}, {{"Name", "x"}}})}, {"A", {{"B", 3}}}};
    EXPECT_EQ(mappedValueAtKeyPath(reply, "P.Problems"), (json{json{"a"}, nullptr}));
    EXPECT_EQ(valueAtKeyPath(reply, "P.Problems"), nullptr) << "records do not map over lists";

    const json* found = valueAtKeyPath(reply, "A.B");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &reply["A"]["B"]) << "records point into the reply, never copy it";
    EXPECT_EQ(mappedValueAtKeyPath(reply, "A.B"), json(3));
}

}  // namespace
}  // namespace tolvane
