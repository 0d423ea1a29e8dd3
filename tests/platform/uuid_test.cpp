#include "platform/uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

namespace tolvane {
namespace {

// Identifiers name nonces and snapshots: each must be a well-formed
// version 4 UUID (the version digit is 4, the variant digit one of 8, 9, A,
// B) and no two may repeat.
TEST(RandomUUID, IsAnUpperCaseVersionFourUUIDAndNeverRepeats) {
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto text = makeRandomUUIDString();
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        ASSERT_TRUE(seen.insert(text).second) << "repeated " << text;
    }
}

// Random bytes are fetched ahead, a block per thread; a forked child starts
// with a copy of that block and must not hand out what the parent will.
TEST(RandomUUID, AForkedChildDoesNotRepeatTheParentsNextIdentifier) {
    (void)makeRandomUUIDString();  // the parent's block is fetched and partly used
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto text = makeRandomUUIDString();
        const bool written = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    const auto parentsNext = makeRandomUUIDString();
    char childs[36];
    std::size_t got = 0;
    while (got < sizeof childs) {
        const ssize_t n = ::read(pipeEnds[0], childs + got, sizeof childs - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof childs);
    EXPECT_NE(std::string(childs, sizeof childs), parentsNext);
}

}  // namespace
}  // namespace tolvane
